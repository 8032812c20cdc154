// Finding books by a word of their title.
#include "quillora/title_search.h"

#include <algorithm>
#include <functional>

#include "quillora/utf8.h"
#include "store/db.h"
#include "text/unicode.h"
#include "varmap/variant_map.h"

namespace quillora {

namespace {

// Whether names hold one query, by the rules above. Each name is normalized
// into one buffer that every call reuses: fifty thousand names cost no
// allocation.
class TitleMatcher {
 public:
  TitleMatcher(const CharMap* cmap, std::string_view query)
      : cmap_(cmap != nullptr && utf8::valid_prefix(query) == query.size() ? cmap : nullptr),
        key_(cmap_ != nullptr ? key_of(*cmap_, query) : std::string(query)),
        finder_(key_.begin(), key_.end()) {}
  TitleMatcher(const TitleMatcher&) = delete;
  TitleMatcher& operator=(const TitleMatcher&) = delete;

  bool matches(std::string_view name) {
    if (cmap_ != nullptr && utf8::valid_prefix(name) == name.size()) {
      normalized_.clear();
      for (size_t i = 0; i < name.size();) utf8::append(normalized_, cmap_->map(utf8::next(name, i)));
      name = normalized_;
    }
    // Well-formed UTF-8 never matches inside a character: a byte search
    // finds exactly the code-point substrings.
    return std::search(name.begin(), name.end(), finder_) != name.end();
  }

 private:
  // The query with every white-space character removed, normalized.
  static std::string key_of(const CharMap& cmap, std::string_view query) {
    std::string joined;
    joined.reserve(query.size());
    for (size_t i = 0; i < query.size();) {
      const size_t at = i;
      if (!is_space(utf8::next(query, i))) joined.append(query.substr(at, i - at));
    }
    return cmap.normalize(joined);
  }

  const CharMap* cmap_;
  std::string key_;
  std::boyer_moore_horspool_searcher<std::string::const_iterator> finder_;
  std::string normalized_;
};

// SQLite and std::string compare bytes; on UTF-8 that is code-point order.
void sort_by_name(std::vector<BookListing>& books) {
  std::stable_sort(books.begin(), books.end(),
                   [](const BookListing& a, const BookListing& b) { return a.name < b.name; });
}

}  // namespace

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
    end = i;
  }
  return any ? std::string(typed.substr(begin, end - begin)) : std::string();
}

std::vector<BookListing> match_titles(std::vector<BookListing> books, const CharMap* cmap, std::string_view query) {
  TitleMatcher matcher(cmap, query);
  std::vector<BookListing> found;
  for (BookListing& b : books) {
    if (matcher.matches(b.name)) found.push_back(std::move(b));
  }
  sort_by_name(found);
  return found;
}

std::vector<BookListing> search_titles(Connection& conn, const CharMap* cmap, std::string_view query) {
  TitleMatcher matcher(cmap, query);
  std::vector<BookListing> found;
  // Only the books that match are copied out of the statement.
  Stmt s(conn, "SELECT id, name, folder, encoding, size FROM books");
  while (s.step()) {
    const std::string_view name = s.col_text(1);
    if (!matcher.matches(name)) continue;
    found.push_back(BookListing{s.col_int(0), std::string(name), std::string(s.col_text(2)),
                                std::string(s.col_text(3)), s.col_int(4)});
  }
  s.reset();
  sort_by_name(found);
  return found;
}

}  // namespace quillora
