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

// A table file read and merged into the groups a map would store.
struct NormTable {
  std::string path;                 // the table file's absolute path
  std::vector<std::string> groups;  // members of each group (UTF-8), by code point, in table order
};

// Reads the table file and merges its lines into groups of two or more
// characters. Throws Error (NO_GROUPS_MESSAGE) when the file yields no
// group (empty, one column, not text): such a table would leave no map.
NormTable read_norm_table(const std::string& table_path);

// Replaces the stored map by the table's groups in one transaction,
// commits and returns the number of groups stored. A table without groups
// is refused (NO_GROUPS_MESSAGE) before anything is changed.
int store_norm(Connection& conn, const NormTable& table);

// read_norm_table and store_norm: the stored map is replaced only by a
// table that yields groups, and stays as it was on any failure.
int build_norm_into(Connection& conn, const std::string& table_path);

// The stored map; fails when norm_map is empty.
CharMap load_charmap(Connection& conn);

// The number of stored variant groups (rows of norm_map).
int64_t norm_group_count(Connection& conn);

inline constexpr const char* NO_GROUPS_MESSAGE =
    "所选文件中没有可用的字组：字表对照的每一行应是一个字、空白、再接它的异体字（如「国 國囯」）。"
    "原有字组映射未改动。";

// What replacing a map means for the books already in the library: their
// cleaned texts were made with the old map until they are rebuilt.
inline constexpr const char* OLD_MAP_KEPT_NOTE = "书库中已导入的书籍仍按原映射检索，直到执行「重建全部索引」。";

// Said once a map of `before` groups has been replaced by one of `after`.
inline std::string norm_replaced_notice(int64_t before, int64_t after) {
  return "字组映射已替换：原有 " + std::to_string(before) + " 组，现为 " + std::to_string(after) + " 组。" +
         OLD_MAP_KEPT_NOTE;
}

inline constexpr const char* EMPTY_MAP_MESSAGE = "字组映射表为空，请先执行「工具 → 生成字组映射」。";

}  // namespace quillora
