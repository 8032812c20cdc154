// Choosing the candidates of a search, full mode from the character-set
// map and light mode from the bigram index.
#include "search/candidates.h"

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "cleaned/clean.h"
#include "cleaned/clean_cache.h"
#include "grams/gram_index.h"
#include "grams/gram_reader.h"
#include "quillora/error.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "store/library_rows.h"

namespace quillora::search_detail {

// Turns a query into book ids by taking one index lookup as the starting list and then only
// removing ids, so the order of that lookup survives. The full path turns map positions into ids
// and applies the folder afterwards; the light path hands the folder to the gram lookup, then
// intersects with further posting lists. In both, a caught failure while narrowing gives a longer
// list instead of an error.
std::vector<int64_t> candidates(Connection& conn, const std::vector<char32_t>& chars, const std::string& folder) {
  _ensure_clean_cache_valid(conn);
  CharsMapPtr map = _ensure_chars_cache(conn);
  std::vector<int64_t> out;
  for (uint32_t pos : map->candidates(chars)) out.push_back(map->ids[pos]);
  if (!folder.empty() && !out.empty()) {
    try {
      const std::unordered_set<int64_t> in_scope = books_in_scope(conn, folder);
      out.erase(std::remove_if(out.begin(), out.end(), [&](int64_t id) { return !in_scope.count(id); }), out.end());
    } catch (const DbError&) {
      // The candidates stay unfiltered.
    }
  }
  return out;
}

std::vector<int64_t> light_candidates(Connection& conn, const std::vector<std::u32string>& texts,
                                      const std::string& folder) {
  // Needs at least one text, since best is set only in the loop below. On equal sizes the earlier
  // list stays: 40, 7, 7 picks the second.
  std::optional<std::vector<int64_t>> best;
  for (const auto& t : texts) {
    std::optional<std::vector<int64_t>> c = _gram_cands(conn, t, folder);
    if (!c || c->empty()) return {};
    if (!best || c->size() < best->size()) best = std::move(c);
  }
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (int64_t id : *best)
    if (seen.insert(id).second) out.push_back(id);

  std::vector<std::string> keys;
  for (const auto& t : texts) {
    if (t.size() == 1) keys.push_back(utf8::from_u32(t));
    // Comparing k + 1 avoids the wrap of size() - 1 on an empty text; abc gives ab and bc.
    for (size_t k = 0; k + 1 < t.size(); ++k) keys.push_back(utf8::from_u32(t.substr(k, 2)));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  // A failure may come after some keys have already narrowed the list, and those removals stand.
  try {
    Connection* g = gram_reader(conn);
    if (!g) return out;
    for (const std::string& key : keys) {
      if (out.empty()) break;
      Stmt s(*g, "SELECT fids FROM grams WHERE gram=?");
      s.bind(1, key);
      if (!s.step()) return {};  // a key no book holds
      std::string_view fids = s.col_blob(0);
      std::unordered_set<int64_t> listed;
      for (int32_t id : _offsets_from_bytes(fids)) listed.insert(id);
      out.erase(std::remove_if(out.begin(), out.end(), [&](int64_t id) { return !listed.count(id); }), out.end());
    }
  } catch (const std::exception&) {
    // The chosen list alone is a correct, if longer, candidate list.
    drop_gram_reader(conn);
  }
  return out;
}

// Sorting puts equal characters side by side, as unique needs: aba and bc give a, b, c.
std::vector<char32_t> distinct_chars(const std::vector<std::u32string>& terms) {
  std::vector<char32_t> out;
  for (const auto& t : terms) out.insert(out.end(), t.begin(), t.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace quillora::search_detail
