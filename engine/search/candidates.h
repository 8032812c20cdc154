// The candidates of a search: the books it scans, in the order their
// records come in the results. Full mode takes them from the character-set
// map (every book whose set may hold all the query's characters); light
// mode from the bigram index (the books listed under every key of the
// query). Neither ever drops a book that matches. A folder scope narrows
// either list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quillora {

class Connection;

namespace search_detail {

// Candidates of a search: the books of the character-set map, in order,
// whose set is unknown or holds every given character; then the scope.
std::vector<int64_t> candidates(Connection& conn, const std::vector<char32_t>& chars, const std::string& folder);

// Candidates of a light-mode search from the bigram index: the posting list
// of the text (for proximity, the shortest list among the terms'), repeated
// ids removed with the first place kept. Nothing when a text occurs in no
// book or the index fails. The list is then narrowed, in its own order, to
// the books that the index lists under every other key of the texts too: a
// book that holds a text holds each of its keys, so no book that matches is
// dropped, and far fewer records are read and unpacked.
std::vector<int64_t> light_candidates(Connection& conn, const std::vector<std::u32string>& texts,
                                      const std::string& folder);

// The distinct characters of the terms, ascending.
std::vector<char32_t> distinct_chars(const std::vector<std::u32string>& terms);

}  // namespace search_detail

}  // namespace quillora
