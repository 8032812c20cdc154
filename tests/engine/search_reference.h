// A slow, plain reference of the content search, used only by the tests.
//
// It answers the same question as quillora::search, written step by step
// from the rules of the search rather than for speed: texts are std::u32string,
// every cleaned-text record, book row and line is read straight from the
// database on every search (no cache of any kind survives a call), the
// candidate order comes from its own queries, and the query cleaning, both
// window searches and the mapping of cleaned ranges to lines are written
// here again instead of calling the engine's versions. What it borrows from
// the engine is only the ground both sides stand on: the variant map
// (CharMap::map), the word-character test, the UTF-8 helpers and the
// decoding of the stored record (_unpack_clean, _offsets_from_bytes).
//
// The differential test compares quillora::search with reference_search
// field by field; where the two disagree, one of them is wrong, and this one
// is short enough to be checked by reading.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "varmap/variant_map.h"
#include "cleaned/clean.h"
#include "store/db.h"
#include "quillora/utf8.h"
#include "quillora/search.h"
#include "text/unicode.h"

namespace quillora::test {

namespace ref {

// White space as Unicode classes it (the characters that separate query
// terms and that a phrase query drops).
inline bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

inline std::u32string normalize(const CharMap& cmap, std::u32string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t c : s) out.push_back(cmap.map(c));
  return out;
}

inline std::u32string strip(std::u32string_view s) {
  std::u32string out;
  for (char32_t c : s)
    if (is_word_char(c)) out.push_back(c);
  return out;
}

inline std::u32string clean(const CharMap& cmap, std::u32string_view s) { return strip(normalize(cmap, s)); }

inline std::u32string cut(std::u32string s, int max_len) {
  if (max_len < 0) max_len = 0;
  if (s.size() > static_cast<size_t>(max_len)) s.resize(static_cast<size_t>(max_len));
  return s;
}

// Phrase mode: white space removed, then normalized, stripped and cut.
inline std::u32string clean_phrase(const CharMap& cmap, std::string_view query, int max_term_len) {
  std::u32string q;
  for (char32_t c : utf8::to_u32(query))
    if (!is_space(c)) q.push_back(c);
  return cut(clean(cmap, q), max_term_len);
}

// Proximity mode: trimmed, split at runs of "+" and white space; each piece
// cleaned and cut; empty pieces and repeats dropped, typed order kept.
inline std::vector<std::u32string> clean_terms(const CharMap& cmap, std::string_view query, int max_term_len) {
  std::u32string q = utf8::to_u32(query);
  size_t b = 0, e = q.size();
  while (b < e && is_space(q[b])) ++b;
  while (e > b && is_space(q[e - 1])) --e;
  std::vector<std::u32string> pieces;
  std::u32string cur;
  for (size_t k = b; k < e; ++k) {
    char32_t c = q[k];
    if (c == U'+' || is_space(c)) {
      if (!cur.empty()) pieces.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) pieces.push_back(cur);
  std::vector<std::u32string> terms;
  for (const auto& p : pieces) {
    std::u32string t = cut(clean(cmap, p), max_term_len);
    if (t.empty()) continue;
    if (std::find(terms.begin(), terms.end(), t) != terms.end()) continue;
    terms.push_back(t);
  }
  return terms;
}

// Every start of `term` in `text`, overlapping ones included.
inline std::vector<int64_t> occurrences(const std::u32string& text, const std::u32string& term) {
  std::vector<int64_t> out;
  if (term.empty()) return out;
  for (size_t p = text.find(term); p != std::u32string::npos; p = text.find(term, p + 1))
    out.push_back(static_cast<int64_t>(p));
  return out;
}

inline bool occurs_at(const std::u32string& text, const std::u32string& term, int64_t p) {
  return p >= 0 && static_cast<size_t>(p) + term.size() <= text.size() &&
         text.compare(static_cast<size_t>(p), term.size(), term) == 0;
}

// (anchor index, its count): the term with the fewest occurrences, counting
// stopped at 16; on equal counts the earlier term.
inline std::pair<size_t, int> anchor(const std::u32string& text, const std::vector<std::u32string>& terms) {
  size_t best = 0;
  int best_count = 0;
  for (size_t t = 0; t < terms.size(); ++t) {
    int n = 0;
    for (size_t p = text.find(terms[t]); p != std::u32string::npos && n < 16; p = text.find(terms[t], p + 1)) ++n;
    if (t == 0 || n < best_count) {
      best = t;
      best_count = n;
    }
  }
  return {best, best_count};
}

using Window = std::optional<std::pair<int64_t, int64_t>>;

// Typed order: from each anchor occurrence, the preceding terms backwards
// (each the last one wholly between lo and the current start) and the
// following terms forwards (each the first one wholly between the current
// end and hi). The shortest window wins, the earliest on a tie.
inline Window ordered_window(const std::u32string& text, const std::vector<std::u32string>& terms, int max_span) {
  const auto [k, count] = anchor(text, terms);
  (void)count;
  const int64_t span = max_span;
  Window best;
  for (int64_t a : occurrences(text, terms[k])) {
    bool ok = true;
    int64_t ws = a;
    const int64_t lo = std::max<int64_t>(0, a - span);
    int64_t cur = a;
    for (size_t t = k; t-- > 0 && ok;) {
      const int64_t len = static_cast<int64_t>(terms[t].size());
      int64_t found = -1;
      for (int64_t p = lo; p + len <= cur; ++p)
        if (occurs_at(text, terms[t], p)) found = p;
      if (found < 0) {
        ok = false;
      } else {
        cur = found;
        ws = found;
      }
    }
    if (!ok) continue;
    const int64_t hi = a + span + 1;
    cur = a + static_cast<int64_t>(terms[k].size());
    int64_t we = cur;
    for (size_t t = k + 1; t < terms.size() && ok; ++t) {
      const int64_t len = static_cast<int64_t>(terms[t].size());
      int64_t found = -1;
      for (int64_t p = cur; p + len <= hi; ++p)
        if (occurs_at(text, terms[t], p)) {
          found = p;
          break;
        }
      if (found < 0) {
        ok = false;
      } else {
        cur = found + len;
        we = cur;
      }
    }
    if (!ok) continue;
    if (we - ws <= span && (!best || we - ws < best->second - best->first)) best = std::make_pair(ws, we);
  }
  return best;
}

struct Event {
  int64_t start, end;
  size_t term;
};

// Any order: around each anchor occurrence, every occurrence of every term
// wholly inside [a - max_span, a + max_span + 1) as events sorted (stably)
// by start; a sliding window over the events that covers all terms and
// drops from the left while the left event's term is covered twice.
inline Window unordered_window(const std::u32string& text, const std::vector<std::u32string>& terms, int max_span) {
  const auto [k, count] = anchor(text, terms);
  (void)count;
  const int64_t span = max_span;
  const size_t nterms = terms.size();
  Window best;
  for (int64_t a : occurrences(text, terms[k])) {
    const int64_t lo = std::max<int64_t>(0, a - span);
    const int64_t hi = a + span + 1;
    std::vector<Event> events;
    auto collect = [&](size_t t) {
      const int64_t len = static_cast<int64_t>(terms[t].size());
      for (int64_t p = lo; p + len <= hi; ++p)
        if (occurs_at(text, terms[t], p)) events.push_back({p, p + len, t});
    };
    collect(k);
    for (size_t t = 0; t < nterms; ++t)
      if (t != k) collect(t);
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.start < y.start; });
    std::vector<int> counts(nterms, 0);
    size_t covered = 0;
    size_t l = 0;
    for (size_t r = 0; r < events.size(); ++r) {
      if (counts[events[r].term]++ == 0) ++covered;
      while (covered == nterms && counts[events[l].term] > 1) {
        --counts[events[l].term];
        ++l;
      }
      if (covered == nterms) {
        const int64_t ws = events[l].start;
        int64_t we = 0;
        for (size_t m = l; m <= r; ++m) we = std::max(we, events[m].end);
        if (we - ws <= span && (!best || we - ws < best->second - best->first)) best = std::make_pair(ws, we);
      }
    }
  }
  return best;
}

inline Window window(const std::u32string& text, const std::vector<std::u32string>& terms, int max_span,
                     bool ordered) {
  return ordered ? ordered_window(text, terms, max_span) : unordered_window(text, terms, max_span);
}

// Positions in a normalized line of word character number `first` and just
// after word character number `last` (inclusive), counted from 0.
inline std::pair<int64_t, int64_t> orig_range(const std::u32string& norm, int64_t first, int64_t last) {
  int64_t start = -1, end = -1, n = 0;
  for (size_t p = 0; p < norm.size(); ++p) {
    if (!is_word_char(norm[p])) continue;
    if (n == first) start = static_cast<int64_t>(p);
    if (n == last) {
      end = static_cast<int64_t>(p) + 1;
      break;
    }
    ++n;
  }
  if (start < 0) start = 0;
  if (end < 0) end = static_cast<int64_t>(norm.size());
  return {start, end};
}

// The line of a cleaned position: the last line whose offset is at most pos.
inline int64_t line_of(const std::vector<int32_t>& offsets, int64_t pos) {
  int64_t ln = -1;
  for (size_t k = 0; k < offsets.size(); ++k)
    if (offsets[k] <= pos) ln = static_cast<int64_t>(k);
  return ln;
}

// A book as one search sees it.
struct Book {
  std::u32string text;
  std::vector<int32_t> offsets;
};

// Reads what a search reads from the database, and nothing else is kept
// across calls.
class Db {
 public:
  explicit Db(Connection& conn) : conn_(conn) {}

  // The stored line, or nothing when its row is missing.
  std::optional<std::string> line(int64_t fid, int64_t ln) {
    Stmt s(conn_, "SELECT text FROM lines WHERE file_id=? AND line_no=?");
    s.bind(1, fid).bind(2, ln);
    if (!s.step()) return std::nullopt;
    return std::string(s.col_text(0));
  }

  std::optional<Book> record(int64_t fid) {
    Stmt s(conn_, "SELECT text, offsets FROM book_clean WHERE file_id=?");
    s.bind(1, fid);
    if (!s.step()) return std::nullopt;
    Book b;
    const bool blob = s.col_is_blob(0);
    std::string stored(blob ? s.col_blob(0) : s.col_text(0));
    std::string offs(s.col_blob(1));
    b.text = utf8::to_u32(_unpack_clean(stored, blob));
    b.offsets = _offsets_from_bytes(offs);
    return b;
  }

  std::vector<std::string> all_lines(int64_t fid) {
    std::vector<std::string> out;
    Stmt s(conn_, "SELECT text FROM lines WHERE file_id=? ORDER BY line_no");
    s.bind(1, fid);
    while (s.step()) out.emplace_back(s.col_text(0));
    return out;
  }

  // (name, folder), or nothing when the book's row is missing.
  std::optional<std::pair<std::string, std::string>> book_row(int64_t fid) {
    Stmt s(conn_, "SELECT name, folder FROM books WHERE id=?");
    s.bind(1, fid);
    if (!s.step()) return std::nullopt;
    return std::make_pair(std::string(s.col_text(0)), std::string(s.col_is_null(1) ? "" : s.col_text(1)));
  }

  // Candidate order with character sets: ids with a record ascending (set
  // nothing when empty), then books without a record ascending.
  std::vector<std::pair<int64_t, std::optional<std::u32string>>> char_sets() {
    std::vector<std::pair<int64_t, std::optional<std::u32string>>> out;
    {
      Stmt s(conn_, "SELECT file_id, chars FROM book_clean ORDER BY file_id");
      while (s.step()) {
        std::string chars(s.col_is_null(1) ? "" : s.col_text(1));
        if (chars.empty())
          out.emplace_back(s.col_int(0), std::nullopt);
        else
          out.emplace_back(s.col_int(0), utf8::to_u32(chars));
      }
    }
    Stmt s(conn_, "SELECT id FROM books WHERE id NOT IN (SELECT file_id FROM book_clean) ORDER BY id");
    while (s.step()) out.emplace_back(s.col_int(0), std::nullopt);
    return out;
  }

 private:
  Connection& conn_;
};

// Spans of the cleaned range [i, j) of a book; lines re-cleaned with the
// current map, each line's part clamped to its stored segment and to the
// line cleaned now.
inline std::vector<Span> spans_of_range(Db& db, const CharMap& cmap, int64_t fid, const Book& book, int64_t i,
                                        int64_t j) {
  std::vector<Span> out;
  const int64_t s = line_of(book.offsets, i);
  const int64_t e = line_of(book.offsets, j - 1);
  if (s < 0) return out;
  const int64_t nlines = static_cast<int64_t>(book.offsets.size());
  for (int64_t ln = s; ln <= e; ++ln) {
    std::optional<std::string> stored = db.line(fid, ln);
    if (!stored || stored->empty()) continue;
    const std::u32string norm = normalize(cmap, utf8::to_u32(*stored));
    const std::u32string cleaned = strip(norm);
    if (cleaned.empty()) continue;
    const int64_t seg_start = book.offsets[static_cast<size_t>(ln)];
    const int64_t seg_end =
        ln + 1 < nlines ? book.offsets[static_cast<size_t>(ln + 1)] : static_cast<int64_t>(book.text.size());
    const int64_t L = seg_end - seg_start;
    int64_t cs = ln == s ? i - seg_start : 0;
    int64_t ce = ln == e ? j - seg_start : L;
    cs = std::max<int64_t>(cs, 0);
    ce = std::min<int64_t>(ce, L);
    if (ce <= cs) continue;
    const int64_t clen = static_cast<int64_t>(cleaned.size());
    cs = std::min(cs, clen);
    ce = std::min(ce, clen);
    if (ce <= cs) continue;
    auto [a, b] = orig_range(norm, cs, ce - 1);
    out.push_back({ln, a, b});
  }
  return out;
}

// The spans of every occurrence of every term inside a window, without
// exact duplicates, sorted.
inline std::vector<Span> window_spans(Db& db, const CharMap& cmap, int64_t fid, const Book& book,
                                      const std::vector<std::u32string>& terms, int64_t ws, int64_t we) {
  std::set<Span> all;
  for (const auto& t : terms) {
    const int64_t len = static_cast<int64_t>(t.size());
    for (size_t p = book.text.find(t, static_cast<size_t>(ws)); p != std::u32string::npos;
         p = book.text.find(t, p + 1)) {
      const int64_t q = static_cast<int64_t>(p);
      if (q + len > we) break;
      for (const Span& sp : spans_of_range(db, cmap, fid, book, q, q + len)) all.insert(sp);
    }
  }
  return std::vector<Span>(all.begin(), all.end());
}

inline bool in_scope(const std::string& book_folder, const std::string& scope) {
  if (scope.empty()) return true;
  return book_folder == scope || (book_folder.size() > scope.size() &&
                                  book_folder.compare(0, scope.size(), scope) == 0 &&
                                  book_folder[scope.size()] == '/');
}

// One search's state and its records.
struct Collector {
  Db& db;
  int64_t cap;
  std::set<std::pair<int64_t, int64_t>> seen;
  SearchResult result;

  // Counts the hit (fid, ln) once and keeps its record while under the cap.
  void hit(int64_t fid, int64_t ln, std::vector<Span> spans) {
    if (!seen.insert({fid, ln}).second) return;
    ++result.total;
    if (static_cast<int64_t>(result.hits.size()) >= cap) return;
    SearchHit h;
    h.fid = fid;
    if (auto row = db.book_row(fid)) {
      h.name = row->first;
      h.folder = row->second;
    } else {
      h.name = "未知";
      h.folder = "";
    }
    h.line = ln;
    h.text = db.line(fid, ln).value_or("");
    h.spans = std::move(spans);
    result.hits.push_back(std::move(h));
  }
};

}  // namespace ref

// The whole search, from the query as typed to the records and the total.
inline SearchResult reference_search(Connection& conn, const CharMap& cmap, std::string_view query,
                                     const SearchOptions& opt) {
  using namespace ref;
  const bool phrase = opt.mode == MODE_PHRASE;
  std::vector<std::u32string> terms;
  if (phrase) {
    std::u32string q = clean_phrase(cmap, query, opt.max_term_len);
    if (q.size() < 2) return {};
    terms.push_back(q);
  } else {
    terms = clean_terms(cmap, query, opt.max_term_len);
    if (terms.empty()) return {};
  }
  if (!opt.crossline) return {};

  Db db(conn);
  std::set<char32_t> needed;
  for (const auto& t : terms) needed.insert(t.begin(), t.end());

  std::vector<int64_t> candidates;
  for (const auto& [fid, chars] : db.char_sets()) {
    bool keep = true;
    if (chars)
      for (char32_t c : needed)
        if (chars->find(c) == std::u32string::npos) keep = false;
    if (!keep) continue;
    if (!opt.folder.empty()) {
      auto row = db.book_row(fid);
      if (!row || !in_scope(row->second, opt.folder)) continue;
    }
    candidates.push_back(fid);
  }

  Collector col{db, opt.max_results, {}, {}};
  for (int64_t fid : candidates) {
    Book book;
    if (auto rec = db.record(fid)) {
      book = std::move(*rec);
    } else {
      std::vector<std::string> lines = db.all_lines(fid);
      if (lines.empty()) continue;
      for (const auto& l : lines) {
        book.offsets.push_back(static_cast<int32_t>(book.text.size()));
        book.text += clean(cmap, utf8::to_u32(l));
      }
    }
    if (phrase) {
      const std::u32string& q = terms[0];
      for (int64_t i : occurrences(book.text, q)) {
        std::vector<Span> spans = spans_of_range(db, cmap, fid, book, i, i + static_cast<int64_t>(q.size()));
        if (spans.empty()) continue;
        col.hit(fid, line_of(book.offsets, i), std::move(spans));
      }
    } else {
      Window w = window(book.text, terms, opt.max_span, opt.ordered);
      if (!w) continue;
      std::vector<Span> spans = window_spans(db, cmap, fid, book, terms, w->first, w->second);
      if (spans.empty()) continue;
      col.hit(fid, line_of(book.offsets, w->first), std::move(spans));
    }
  }
  return std::move(col.result);
}

// A readable dump of a result, for failure messages.
inline std::string describe(const SearchHit& h) {
  std::ostringstream o;
  o << "{fid " << h.fid << ", \"" << h.name << "\", line " << h.line << ", \"" << h.text << "\", [";
  for (size_t k = 0; k < h.spans.size(); ++k)
    o << (k ? " " : "") << "(" << h.spans[k].line << "," << h.spans[k].start << "," << h.spans[k].end << ")";
  o << "], \"" << h.folder << "\"}";
  return o.str();
}

inline std::string describe(const SearchResult& r) {
  std::ostringstream o;
  o << "total " << r.total << ", " << r.hits.size() << " records";
  for (const auto& h : r.hits) o << "\n  " << describe(h);
  return o.str();
}

}  // namespace quillora::test
