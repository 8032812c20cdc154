// The mapping of matches to the stored lines: for a cleaned range of a
// book, every stored line it touches and the matched part of each, in code
// points of the stored line; and the reading of the line texts this needs.
//
// A book's lines are read for one search only and kept in its BookLines.
// The lines that a block of books needs are read together, with a few
// queries for the whole block (by row id from each book's first line, then
// through the index for whatever did not fit); statements over lists of ids
// are padded to sizes that are powers of two, so that few are prepared.
// The same padded statements read the book rows of a block.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cleaned/clean_cache.h"
#include "quillora/search.h"
#include "store/db.h"

namespace quillora::search_detail {

// Reads and keeps the stored lines of one book for one search. Line texts
// live in one buffer; the index is sorted by line number.
class BookLines {
 public:
  BookLines(Connection& conn, int64_t fid) : conn_(conn), fid_(fid) {}

  // Remembers a line read elsewhere (each line once, as the rows of a book
  // are read in order).
  void remember(int64_t ln, std::string_view text);

  // The listed lines (sorted, unique) not known yet.
  std::vector<int64_t> unknown(const std::vector<int64_t>& lines);

  // Takes a row read for this book by a query over several books.
  void accept(int64_t ln, std::string_view text) { index_.push_back(Slot{ln, append(text), text.size(), true}); }

  // After rows were accepted: reads what is still missing through the
  // index and marks rows that do not exist.
  void settle(const std::vector<int64_t>& wanted);

  int64_t fid() const { return fid_; }

  // The stored text of a line, or nothing when its row is missing. A missing
  // row is asked for again.
  std::optional<std::string_view> get(int64_t ln);

 private:
  struct Slot {
    int64_t ln;
    size_t off;
    size_t len;
    bool present;
  };

  std::string_view view(const Slot& slot) const { return std::string_view(buf_).substr(slot.off, slot.len); }

  const Slot* find(int64_t ln) const;
  void put(int64_t ln, std::optional<std::string_view> text);
  size_t append(std::string_view text);
  void sort_index();
  void read_by_index(const std::vector<int64_t>& wanted);
  // Statement sizes are powers of two so that few distinct statements are
  // prepared; a list is padded by repeating its last value.
  static const std::string& in_list_sql(size_t slots);

  Connection& conn_;
  int64_t fid_;
  std::string buf_;
  std::vector<Slot> index_;
  size_t sorted_ = 0;
  bool dirty_ = false;
};

// Spans of the cleaned range [i, j), whose first and last characters lie on
// lines s and e.
std::vector<Span> spans_of_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j,
                                 int64_t s, int64_t e, const CharMap& cmap);
// The same, with the lines of its first and last characters found from the offsets.
std::vector<Span> spans_of_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j,
                                 const CharMap& cmap);
// The spans of several ranges [i, j), in the order of the ranges sorted;
// each line is walked once for all the ranges on it.
std::vector<Span> spans_of_ranges(BookLines& lines, const LineOffsets& offs, int64_t clean_len,
                                  std::vector<std::pair<int64_t, int64_t>> ranges, const CharMap& cmap);

// The padded statements, in the order of their heads in padded_in_sql.
enum { SQL_LINE_BASES, SQL_LINES_BY_ID, SQL_BOOK_ROWS };

// The statements of a block take their lists in sizes that are powers of
// two, padded by repeating the last value, so that few are prepared.
const std::string& padded_in_sql(int kind, size_t slots);

// Runs fn(statement) over values in padded chunks of at most 256.
template <typename Row>
void padded_in(Connection& conn, int kind, const std::vector<int64_t>& values, Row row) {
  for (size_t k = 0; k < values.size();) {
    size_t n = std::min<size_t>(256, values.size() - k);
    size_t slots = 1;
    while (slots < n) slots <<= 1;
    Stmt s(conn, padded_in_sql(kind, slots));
    for (size_t q = 0; q < slots; ++q) s.bind(static_cast<int>(q + 1), values[k + std::min(q, n - 1)]);
    while (s.step()) row(s);
    k += n;
  }
}

// A book of a block whose lines are wanted: the lines its hits need and
// where they are kept once read.
struct LinesWanted {
  explicit LinesWanted(int64_t id) : fid(id) {}

  int64_t fid;
  std::unique_ptr<BookLines> lines;
  std::vector<int64_t> need;  // sorted, unique
};

// Reads the lines that the books of a block need, with a few queries for
// the whole block. Lines of a book normally have consecutive row ids in
// line order: each book's wanted lines are fetched by row id from the id of
// its line 0, every row is checked against its book and line number, and
// whatever does not fit is read through the index afterwards.
void fetch_block_lines(Connection& conn, std::vector<LinesWanted*>& works);

}  // namespace quillora::search_detail

namespace quillora {

// The line mapping one range at a time, for the tests.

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
