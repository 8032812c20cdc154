// Finding books by a word of their title.
#include "quillora/title_search.h"

#include <algorithm>
#include <functional>

#include "charmap.h"
#include "db.h"
#include "quillora/utf8.h"
#include "unicode.h"

namespace quillora {

namespace {

// The query with every white-space character removed, normalized.
std::string map_key(const CharMap& cmap, std::string_view query) {
  // White space goes before normalizing, so a query typed with gaps, such as "a b", is looked up
  // as "ab". utf8::next moves i past one character, which makes [at, i) exactly its bytes.
  std::string joined;
  joined.reserve(query.size());
  for (size_t i = 0; i < query.size();) {
    const size_t at = i;
    if (!is_space(utf8::next(query, i))) joined.append(query.substr(at, i - at));
  }
  return cmap.normalize(joined);
}

}  // namespace

// Trims white space from both ends and keeps what lies between: " a b " has begin 1 and end 4,
// giving "a b". A query of white space alone gives an empty string, and malformed UTF-8 comes back
// as typed.
std::string title_query(std::string_view typed) {
  if (utf8::valid_prefix(typed) != typed.size()) return std::string(typed);
  size_t begin = 0;
  size_t end = 0;
  bool any = false;
  for (size_t i = 0; i < typed.size();) {
    const size_t at = i;
    if (is_space(utf8::next(typed, i))) continue;
    if (!any) begin = at;
    any = true;
    // Moves only for characters that are not white space, so trailing blanks stay outside the
    // result.
    end = i;
  }
  return any ? std::string(typed.substr(begin, end - begin)) : std::string();
}

std::vector<BookListing> match_titles(std::vector<BookListing> books, const CharMap* cmap, std::string_view query) {
  // Without a map, or with a malformed query, both sides are compared as raw bytes and the query
  // keeps its white space.
  const bool mapped = cmap != nullptr && utf8::valid_prefix(query) == query.size();
  const std::string key = mapped ? map_key(*cmap, query) : std::string(query);
  // Well-formed UTF-8 never matches inside a character: a byte search finds
  // exactly the code-point substrings.
  const std::boyer_moore_horspool_searcher finder(key.begin(), key.end());
  std::vector<BookListing> found;
  // Declared outside the loop because name may point into it until the search of that round is
  // done.
  std::string normalized;
  for (BookListing& b : books) {
    std::string_view name = b.name;
    if (mapped && utf8::valid_prefix(name) == name.size()) {
      normalized = cmap->normalize(name);
      name = normalized;
    }
    // The book is moved only after the search, since name may still view b.name. An empty key
    // matches at the start of a name, so it finds each book but those with an empty name, where
    // that start is also the end.
    if (std::search(name.begin(), name.end(), finder) != name.end()) found.push_back(std::move(b));
  }
  // SQLite and std::string compare bytes; on UTF-8 that is code-point order.
  std::stable_sort(found.begin(), found.end(),
                   [](const BookListing& a, const BookListing& b) { return a.name < b.name; });
  return found;
}

std::vector<BookListing> search_titles(Connection& conn, const CharMap* cmap, std::string_view query) {
  std::vector<BookListing> books;
  Stmt s(conn, "SELECT id, name, folder, encoding, size FROM books");
  while (s.step()) {
    books.push_back(BookListing{s.col_int(0), std::string(s.col_text(1)), std::string(s.col_text(2)),
                                std::string(s.col_text(3)), s.col_int(4)});
  }
  // Ends the read first; matching works on the copied rows alone.
  s.reset();
  return match_titles(std::move(books), cmap, query);
}

}  // namespace quillora
