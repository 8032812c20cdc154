// The variant-character map: characters the user's table file
// ("字表对照") declares equivalent, each mapped to its group's
// representative, so that a search finds every form of a phrase. CharMap is
// immutable once built; any number of threads may share one. Cleaning a
// text means normalizing it and then keeping only its word characters
// (letters, numbers and "_").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quillora {

class Connection;

class CharMap {
 public:
  // An empty map: every character stands for itself.
  CharMap();
  // Reads every norm_map row in gid order.
  explicit CharMap(Connection& conn);
  // Builds the map from groups given as member strings (UTF-8), in order.
  static CharMap from_rows(const std::vector<std::string>& rows);

  char32_t map(char32_t cp) const {
    if (cp < 0x10000) return bmp_[cp];
    if (astral_.empty()) return cp;
    auto it = astral_.find(cp);
    return it == astral_.end() ? cp : it->second;
  }

  // Each code point replaced through the map; same length in code points.
  std::string normalize(std::string_view text) const;

  // Appends the cleaned form of text (normalized, then stripped) to out and
  // returns the number of code points appended.
  size_t clean_append(std::string_view text, std::string& out) const;

  // Number of characters that map to another one.
  size_t entries() const { return entries_; }

 private:
  void add_row(std::string_view chars);

  std::vector<char32_t> bmp_;  // 65536 entries, identity where unmapped
  std::unordered_map<char32_t, char32_t> astral_;
  size_t entries_ = 0;
};

// Reads the table file, replaces the stored map in one transaction, commits
// and returns the number of groups stored.
int build_norm_into(Connection& conn, const std::string& table_path);

// The stored map; fails when norm_map is empty.
CharMap load_charmap(Connection& conn);

// The number of stored variant groups (rows of norm_map).
int64_t norm_group_count(Connection& conn);

inline constexpr const char* EMPTY_MAP_MESSAGE = "字组映射表为空，请先执行「工具 → 生成字组映射」。";

}  // namespace quillora
