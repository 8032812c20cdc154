// Variant-character map and punctuation stripping.
//
// The user's table file ("字表对照") declares characters equivalent; building
// the map merges its lines into disjoint groups and stores them in norm_map:
//
//   norm_map(gid INTEGER PRIMARY KEY, chars TEXT NOT NULL)
//     gid    1, 2, 3 ... in the order each group's first member appears in
//            the used lines of the table file (head first, then variants)
//     chars  the group's members in ascending code-point order, at least two;
//            the first is the representative every other member maps to
//
//   meta("norm_table_path") absolute path of the table file
//   meta("norm_group_count") number of groups, decimal
//
// CharMap (quillora/charmap.h) is the immutable in-memory translation
// built from norm_map.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillora/charmap.h"
#include "text/unicode.h"

namespace quillora {

// text with every run of non-word characters removed.
std::string _strip_punct(std::string_view text);

// One used line of a table file: its head and its variants.
struct TablePair {
  char32_t head;
  std::u32string variants;
};

// The used lines of a decoded table file, in file order.
std::vector<TablePair> parse_table(std::string_view text);

// The groups of equivalent characters, in order of their first member met.
std::vector<std::vector<char32_t>> _find_groups(const std::vector<TablePair>& pairs);

}  // namespace quillora
