// Content search: query cleaning, the phrase and proximity searches over the
// cleaned texts, and the mapping of matches back to the stored lines.
//
// A hit is one (book, line): the line that holds the first cleaned character
// of the match (phrase) or of the window (proximity). Its spans give, for
// every stored line the match touches, the matched part of that line in code
// points, end exclusive, punctuation between matched characters included.
//
// Results come in candidate order (ascending book id, books with a cleaned
// record first), within a book by position; at most max_results records are
// kept and total counts every hit.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

class CharMap;
class Connection;

inline constexpr const char* MODE_PHRASE = "phrase";
inline constexpr const char* MODE_UNORDERED = "unordered";

struct Span {
  int64_t line;
  int64_t start;  // code points into the stored line, inclusive
  int64_t end;    // exclusive
  auto operator<=>(const Span&) const = default;
};

struct SearchHit {
  int64_t fid = 0;
  std::string name;    // "未知" when the book's row cannot be read
  int64_t line = 0;    // 0-based
  std::string text;    // the stored line, "" when missing
  std::vector<Span> spans;
  std::string folder;  // "" for the root
  bool operator==(const SearchHit&) const = default;
};

struct SearchResult {
  std::vector<SearchHit> hits;
  int64_t total = 0;
};

struct SearchOptions {
  std::string mode = MODE_PHRASE;
  bool crossline = true;
  std::string folder;       // "" searches the whole library
  int max_term_len = 100;   // cleaned characters kept of each term
  int64_t max_results = 100000;
  int max_span = 100;       // proximity: largest window
  bool ordered = true;      // proximity: terms in typed order
};

// Searches the library. Never keeps anything between calls but the caches
// of the cleaned texts. Database errors and damaged records rise as Error.
SearchResult search(Connection& conn, const CharMap& cmap, std::string_view query,
                    const SearchOptions& options = {});

// The phrase of a phrase-mode query: white space removed, normalized,
// stripped, cut to max_term_len code points. May be empty.
std::u32string clean_phrase_query(const CharMap& cmap, std::string_view query, int max_term_len = 100);

// The terms of a proximity query: split at runs of "+" and white space,
// each normalized, stripped and cut; empty and repeated terms dropped.
std::vector<std::u32string> clean_proximity_terms(const CharMap& cmap, std::string_view query,
                                                   int max_term_len = 100);

}  // namespace quillora
