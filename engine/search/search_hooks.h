// The search's parts that its tests reach: the proximity window over one
// text, the choice of the anchor term, and the mapping of a cleaned range
// to the stored lines. The search itself is declared in quillora/search.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillora/search.h"

namespace quillora {

// Windows over a cleaned text (code points). ordered=false is the any-order
// search. Returns (start, end), end exclusive, of the best window.
std::optional<std::pair<int64_t, int64_t>> _proximity_window(std::u32string_view text,
                                                             const std::vector<std::u32string>& terms,
                                                             int max_span, bool ordered);
// (index of the anchor term, its occurrence count stopped at 16).
std::pair<size_t, int> _anchor_index(std::u32string_view text, const std::vector<std::u32string>& terms);

// Line texts of one book read during one search: line number -> text, or
// nothing when the row is missing.
using LineCache = std::unordered_map<int64_t, std::optional<std::string>>;

// Spans of the cleaned range [i, j) of book fid, whose cleaned text has
// clean_len code points and the given line offsets. Lines come from
// line_cache when present there, else from the database (and are kept).
std::vector<Span> _clean_span_to_lines(Connection& conn, int64_t fid, int64_t clean_len,
                                       const std::vector<int32_t>& offsets, int64_t i, int64_t j,
                                       const CharMap& cmap, LineCache* line_cache);

// Positions in a normalized line of its word character number clean_start
// and just after word character number clean_end (inclusive), counting word
// characters from 0.
std::pair<int64_t, int64_t> _get_orig_range_from_clean_index(std::u32string_view norm_text, int64_t clean_start,
                                                             int64_t clean_end);

}  // namespace quillora
