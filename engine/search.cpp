// Content search: query cleaning, the choice of path, phrase and proximity
// searches over the clean cache, and the mapping of matches to lines.
//
// Candidates come from the character-set map, in its order; a book whose
// cached text proves (by its pair filter) that it lacks one of the phrase's
// adjacent pairs is passed over without a scan, and within a book only the
// segments whose own pair filter may hold a term are scanned. A proximity
// search first asks whether a book has any window at all, with the anchor
// that is cheapest to scan; only books that have one pay for the counting
// that picks the anchor. No filter can drop a book or a window that
// matches, so the records and the total are those of scanning every
// candidate whole. Line texts for a book's hits are read together, with one
// query per group of lines, before the hits are mapped.
#include "search.h"

#include <algorithm>
#include <array>
#include <tuple>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <limits>
#include <unordered_set>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUILLORA_SSE2 1
#endif

#include "charmap.h"
#include "clean.h"
#include "clean_cache.h"
#include "cpu.h"
#include "db.h"
#include "error.h"
#include "grams.h"
#include "utf8.h"

namespace quillora {

namespace {

constexpr int ANCHOR_COUNT_CAP = 16;
constexpr size_t GROUP = 500;
constexpr const char* UNKNOWN_BOOK = "未知";

// ---------------------------------------------------------------------------
// Scanning

#if defined(QUILLORA_SSE2) && defined(QUILLORA_X86_TARGETS)
#define QUILLORA_AVX2 1

// 16 starting positions at a time; only called where the processor has AVX2.
__attribute__((target("avx2"))) int64_t find16_avx2(const uint16_t* s, int64_t last_start, const uint16_t* p,
                                                    int64_t m, int64_t& i) {
  const __m256i vf = _mm256_set1_epi16(static_cast<short>(p[0]));
  const __m256i vl = _mm256_set1_epi16(static_cast<short>(p[m - 1]));
  while (i + 15 <= last_start) {
    __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + m - 1));
    unsigned mask =
        static_cast<unsigned>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi16(a, vf), _mm256_cmpeq_epi16(b, vl))));
    while (mask) {
      int lane = __builtin_ctz(mask) >> 1;
      if (m <= 2 || std::memcmp(s + i + lane + 1, p + 1, static_cast<size_t>(m - 2) * 2) == 0) return i + lane;
      mask &= ~(3u << (lane * 2));
    }
    i += 16;
  }
  return -1;
}

#endif

// First occurrence of p[0..m) in s[0..n) starting at from or later; -1 if none.
template <typename T>
int64_t find_in(const T* s, int64_t n, const T* p, int64_t m, int64_t from) {
  if (m <= 0 || from < 0 || m > n - from) return -1;
  const int64_t last_start = n - m;
  int64_t i = from;
  const T first = p[0], last = p[m - 1];
#ifdef QUILLORA_SSE2
  if constexpr (sizeof(T) == 2) {
#ifdef QUILLORA_AVX2
    if (cpu_has_avx2()) {
      int64_t r = find16_avx2(s, last_start, p, m, i);
      if (r >= 0) return r;
    }
#endif
    const __m128i vf = _mm_set1_epi16(static_cast<short>(first));
    const __m128i vl = _mm_set1_epi16(static_cast<short>(last));
    while (i + 7 <= last_start) {
      __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + m - 1));
      unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi16(a, vf), _mm_cmpeq_epi16(b, vl))));
      while (mask) {
        int lane = __builtin_ctz(mask) >> 1;
        if (m <= 2 || std::memcmp(s + i + lane + 1, p + 1, static_cast<size_t>(m - 2) * sizeof(T)) == 0)
          return i + lane;
        mask &= ~(3u << (lane * 2));
      }
      i += 8;
    }
  }
#endif
  for (; i <= last_start; ++i)
    if (s[i] == first && s[i + m - 1] == last &&
        std::memcmp(s + i + 1, p + 1, static_cast<size_t>(m - 2 > 0 ? m - 2 : 0) * sizeof(T)) == 0)
      return i;
  return -1;
}

// Stretches [lo, hi) of a text, in increasing order and apart from each
// other, that hold every occurrence worth finding.
using Ranges = std::vector<std::pair<int64_t, int64_t>>;

// Segment masks: bit j % 64 of word j / 64 stands for segment j.
using SegMask = std::vector<uint64_t>;

// The stretches of a text of n characters that hold every occurrence of a
// term of m characters beginning in a marked segment.
void marked_ranges(const SegMask& mask, int64_t n, int64_t m, Ranges& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  out.clear();
  for (size_t x = 0; x < mask.size(); ++x)
    for (uint64_t bits = mask[x]; bits; bits &= bits - 1) {
      const int64_t j = static_cast<int64_t>(x * 64) + __builtin_ctzll(bits);
      const int64_t lo = j * S, hi = std::min(n, lo + S + m - 1);
      if (!out.empty() && lo <= out.back().second)
        out.back().second = std::max(out.back().second, hi);
      else
        out.emplace_back(lo, hi);
    }
}

// Counts occurrences inside the stretches up to cap, keeping their
// positions: below the cap the list is every occurrence there, overlapping
// ones included, in increasing position.
template <typename T>
int count_capped(const T* s, const Ranges& ranges, const T* p, int64_t m, int cap,
                 std::vector<int64_t>* found = nullptr) {
  int c = 0;
  // The stretches lie apart in memory: the starts of the next two are
  // fetched while one is scanned (asking again for lines already on their
  // way measured faster than keeping track of them).
  constexpr int64_t LINE = 64 / sizeof(T);
  for (size_t r = 0; r < ranges.size(); ++r) {
    auto [lo, hi] = ranges[r];
    for (size_t a = r + 1; a < std::min(ranges.size(), r + 3); ++a)
      for (int64_t q = ranges[a].first, end = std::min(ranges[a].second, q + 24 * LINE); q < end; q += LINE)
        __builtin_prefetch(s + q);
    for (int64_t pos = find_in(s, hi, p, m, lo); pos >= 0; pos = find_in(s, hi, p, m, pos + 1)) {
      if (found) found->push_back(pos);
      if (++c >= cap) return c;
    }
  }
  return c;
}

template <typename T>
void all_occurrences(const T* s, const Ranges& ranges, const T* p, int64_t m, std::vector<int64_t>& out) {
  out.clear();
  count_capped(s, ranges, p, m, std::numeric_limits<int>::max(), &out);
}

// A term in the element type of the text it is searched in; absent when
// one of its characters cannot occur there. Query characters are given
// codes now, so that books loaded later in this search use the same codes.
template <typename T>
std::optional<std::basic_string<T>> encode_term(std::u32string_view term) {
  std::basic_string<T> out;
  out.reserve(term.size());
  for (char32_t c : term) {
    if constexpr (sizeof(T) == 2) {
      Code code = char_code(c);
      if (code == NO_CODE) return std::nullopt;  // table full: no narrow text holds it
      out.push_back(code);
    } else {
      out.push_back(static_cast<T>(c));
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Windows

template <typename T>
struct Terms {
  std::vector<std::basic_string<T>> text;  // empty optional => never occurs
  std::vector<bool> present;
};

// The anchor term and its count (stopped at 16). When found is given and the
// anchor's count is below 16, found receives all its occurrences.
template <typename T>
std::pair<size_t, int> anchor_of(const T* s, const Terms<T>& terms, const std::vector<Ranges>& ranges,
                                 std::vector<int64_t>* found = nullptr) {
  size_t best = 0;
  int best_count = ANCHOR_COUNT_CAP + 1;
  std::vector<int64_t> seen;
  for (size_t t = 0; t < terms.text.size() && best_count > 0; ++t) {
    seen.clear();
    // Counting on as far as the best count so far cannot change the choice:
    // a later term must have fewer.
    const int cap = std::min(ANCHOR_COUNT_CAP, best_count);
    int c = terms.present[t] ? count_capped(s, ranges[t], terms.text[t].data(),
                                            static_cast<int64_t>(terms.text[t].size()), cap,
                                            found ? &seen : nullptr)
                             : 0;
    if (c < best_count) {
      best = t;
      best_count = c;
      if (found) found->swap(seen);
    }
  }
  return {best, best_count};
}

using Window = std::optional<std::pair<int64_t, int64_t>>;

// The best window of a text, given every occurrence of every term.
Window ordered_window(const std::vector<std::vector<int64_t>>& occ, const std::vector<int64_t>& len, size_t k,
                      int64_t max_span) {
  int64_t floor_len = 0;
  for (int64_t l : len) floor_len += l;
  Window best;
  int64_t best_len = 0;
  for (int64_t a : occ[k]) {
    int64_t ws = a, lo = std::max<int64_t>(0, a - max_span), cur = a;
    bool ok = true;
    for (size_t t = k; t-- > 0;) {
      // Last occurrence starting at lo or later and ending at cur or earlier.
      const auto& L = occ[t];
      auto it = std::upper_bound(L.begin(), L.end(), cur - len[t]);
      if (it == L.begin() || *(it - 1) < lo) {
        ok = false;
        break;
      }
      cur = ws = *(it - 1);
    }
    if (!ok) continue;
    int64_t hi = a + max_span + 1;
    cur = a + len[k];
    int64_t we = cur;
    for (size_t t = k + 1; t < occ.size(); ++t) {
      const auto& L = occ[t];
      auto it = std::lower_bound(L.begin(), L.end(), cur);
      if (it == L.end() || *it + len[t] > hi) {
        ok = false;
        break;
      }
      cur = we = *it + len[t];
    }
    if (!ok) continue;
    if (we - ws <= max_span && (!best || we - ws < best_len)) {
      best = std::make_pair(ws, we);
      best_len = we - ws;
      if (best_len == floor_len) break;  // nothing can be shorter
    }
  }
  return best;
}

struct Event {
  int64_t start, end;
  size_t term;
  size_t rank;  // order of the term's list: the anchor's first, then typed order
};

Window unordered_window(const std::vector<std::vector<int64_t>>& occ, const std::vector<int64_t>& len, size_t k,
                        int64_t max_span) {
  const size_t nt = occ.size();
  int64_t floor_len = *std::max_element(len.begin(), len.end());
  std::vector<size_t> order{k};
  for (size_t t = 0; t < nt; ++t)
    if (t != k) order.push_back(t);

  Window best;
  int64_t best_len = 0;
  std::vector<Event> events;
  std::vector<int> count(nt);
  std::deque<size_t> max_end;  // indexes of events l..r with decreasing ends
  for (int64_t a : occ[k]) {
    int64_t lo = std::max<int64_t>(0, a - max_span), hi = a + max_span + 1;
    events.clear();
    for (size_t rank = 0; rank < nt; ++rank) {
      size_t t = order[rank];
      const auto& L = occ[t];
      for (auto it = std::lower_bound(L.begin(), L.end(), lo); it != L.end() && *it + len[t] <= hi; ++it)
        events.push_back(Event{*it, *it + len[t], t, rank});
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& x, const Event& y) { return x.start < y.start; });

    std::fill(count.begin(), count.end(), 0);
    size_t covered = 0, l = 0;
    max_end.clear();
    for (size_t r = 0; r < events.size(); ++r) {
      if (count[events[r].term]++ == 0) ++covered;
      while (!max_end.empty() && events[max_end.back()].end <= events[r].end) max_end.pop_back();
      max_end.push_back(r);
      while (covered == nt && count[events[l].term] > 1) {
        --count[events[l].term];
        ++l;
        while (!max_end.empty() && max_end.front() < l) max_end.pop_front();
      }
      if (covered == nt) {
        int64_t ws = events[l].start, we = events[max_end.front()].end;
        if (we - ws <= max_span && (!best || we - ws < best_len)) {
          best = std::make_pair(ws, we);
          best_len = we - ws;
        }
      }
    }
    if (best && best_len == floor_len) break;
  }
  return best;
}

// ---------------------------------------------------------------------------
// Lines

// The line holding cleaned position pos: the last line whose offset is at
// most pos.
int64_t line_of(const LineOffsets& offs, int64_t pos) { return offs.line_of(pos); }

// Reads and keeps the stored lines of one book for one search. Line texts
// live in one buffer; the index is sorted by line number.
class BookLines {
 public:
  BookLines(Connection& conn, int64_t fid) : conn_(conn), fid_(fid) {}

  // Remembers a line read elsewhere (each line once, as the rows of a book
  // are read in order).
  void remember(int64_t ln, std::string_view text) {
    index_.push_back(Slot{ln, append(text), text.size(), true});
    dirty_ = true;
  }

  // The listed lines (sorted, unique) not known yet.
  std::vector<int64_t> unknown(const std::vector<int64_t>& lines) {
    if (dirty_) sort_index();
    std::vector<int64_t> out;
    for (int64_t ln : lines)
      if (ln >= 0 && !find(ln)) out.push_back(ln);
    return out;
  }

  // Takes a row read for this book by a query over several books.
  void accept(int64_t ln, std::string_view text) { index_.push_back(Slot{ln, append(text), text.size(), true}); }

  // After rows were accepted: reads what is still missing through the
  // index and marks rows that do not exist.
  void settle(const std::vector<int64_t>& wanted) {
    sort_index();
    std::vector<int64_t> left;
    for (int64_t ln : wanted)
      if (!find(ln)) left.push_back(ln);
    if (left.empty()) return;
    read_by_index(left);
    sort_index();
    for (int64_t ln : left)
      if (!find(ln)) index_.push_back(Slot{ln, 0, 0, false});
    sort_index();
  }

  int64_t fid() const { return fid_; }

  // The stored text of a line, or nothing when its row is missing. A missing
  // row is asked for again.
  std::optional<std::string_view> get(int64_t ln) {
    if (dirty_) sort_index();
    if (const Slot* slot = find(ln); slot && slot->present) return view(*slot);
    Stmt s(conn_, "SELECT text FROM lines WHERE file_id=? AND line_no=?");
    s.bind(1, fid_).bind(2, ln);
    if (!s.step()) {
      if (!find(ln)) {
        put(ln, std::nullopt);
        sort_index();
      }
      return std::nullopt;
    }
    std::string_view text = s.col_text(0);
    put(ln, text);
    sort_index();
    return view(*find(ln));
  }

 private:
  struct Slot {
    int64_t ln;
    size_t off;
    size_t len;
    bool present;
  };

  std::string_view view(const Slot& slot) const { return std::string_view(buf_).substr(slot.off, slot.len); }

  const Slot* find(int64_t ln) const {
    auto it = std::lower_bound(index_.begin(), index_.begin() + static_cast<long>(sorted_), ln,
                               [](const Slot& x, int64_t v) { return x.ln < v; });
    if (it != index_.begin() + static_cast<long>(sorted_) && it->ln == ln) return &*it;
    for (size_t k = sorted_; k < index_.size(); ++k)
      if (index_[k].ln == ln) return &index_[k];
    return nullptr;
  }

  void put(int64_t ln, std::optional<std::string_view> text) {
    for (size_t k = 0; k < index_.size(); ++k) {
      if (index_[k].ln != ln) continue;
      if (text) index_[k] = Slot{ln, append(*text), text->size(), true};
      return;
    }
    index_.push_back(text ? Slot{ln, append(*text), text->size(), true} : Slot{ln, 0, 0, false});
  }

  size_t append(std::string_view text) {
    size_t off = buf_.size();
    buf_.append(text);
    return off;
  }

  void sort_index() {
    std::sort(index_.begin(), index_.end(), [](const Slot& a, const Slot& b) { return a.ln < b.ln; });
    sorted_ = index_.size();
    dirty_ = false;
  }

  void read_by_index(const std::vector<int64_t>& wanted) {
    for (size_t k = 0; k < wanted.size();) {
      size_t n = std::min<size_t>(256, wanted.size() - k);
      size_t slots = 1;
      while (slots < n) slots <<= 1;
      Stmt s(conn_, in_list_sql(slots));
      s.bind(1, fid_);
      for (size_t q = 0; q < slots; ++q) s.bind(static_cast<int>(q + 2), wanted[k + std::min(q, n - 1)]);
      while (s.step()) index_.push_back(Slot{s.col_int(0), append(s.col_text(1)), s.col_text(1).size(), true});
      k += n;
    }
  }

  // Statement sizes are powers of two so that few distinct statements are
  // prepared; a list is padded by repeating its last value.
  static const std::string& in_list_sql(size_t slots) {
    static const std::vector<std::string> sqls = [] {
      std::vector<std::string> v;
      for (size_t n = 1; n <= 256; n <<= 1) {
        std::string sql = "SELECT line_no, text FROM lines WHERE file_id=? AND line_no IN (";
        for (size_t q = 0; q < n; ++q) sql += q ? ",?" : "?";
        v.push_back(sql + ")");
      }
      return v;
    }();
    size_t idx = 0;
    while ((size_t{1} << idx) < slots) ++idx;
    return sqls[idx];
  }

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
                                 int64_t s, int64_t e, const CharMap& cmap) {
  std::vector<Span> out;
  if (offs.size() == 0 || j <= i) return out;
  s = std::max<int64_t>(0, s);
  for (int64_t ln = s; ln <= e; ++ln) {
    std::optional<std::string_view> text = lines.get(ln);
    if (!text || text->empty()) continue;
    // Positions (code points) of the line's word characters once normalized.
    thread_local std::vector<int64_t> word_pos;
    word_pos.clear();
    int64_t pos = 0;
    for (size_t b = 0; b < text->size(); ++pos)
      if (is_word_char(cmap.map(utf8::next(*text, b)))) word_pos.push_back(pos);
    const int64_t words = static_cast<int64_t>(word_pos.size());
    if (words == 0) continue;
    int64_t seg_start = offs.at(static_cast<size_t>(ln));
    int64_t seg_end = static_cast<size_t>(ln + 1) < offs.size() ? offs.at(static_cast<size_t>(ln + 1)) : clean_len;
    int64_t L = seg_end - seg_start;
    int64_t cs = ln == s ? i - seg_start : 0;
    int64_t ce = ln == e ? j - seg_start : L;
    cs = std::max<int64_t>(cs, 0);
    ce = std::min<int64_t>(ce, L);
    if (ce <= cs) continue;
    cs = std::min(cs, words);
    ce = std::min(ce, words);
    if (ce <= cs) continue;
    out.push_back(Span{ln, word_pos[static_cast<size_t>(cs)], word_pos[static_cast<size_t>(ce - 1)] + 1});
  }
  return out;
}

std::vector<Span> spans_of_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j,
                                 const CharMap& cmap) {
  if (offs.size() == 0 || j <= i) return {};
  return spans_of_range(lines, offs, clean_len, i, j, offs.line_of(i), offs.line_of(j - 1), cmap);
}

// ---------------------------------------------------------------------------
// Per-search state

// One read transaction around a whole search: the many small reads of a
// search then share one snapshot and one lock instead of taking and
// releasing the file locks for each. A connection that already has a
// transaction open reads inside it.
class ReadSnapshot {
 public:
  explicit ReadSnapshot(Connection& conn) : conn_(conn) {
    if (!conn_.in_transaction()) {
      conn_.exec("BEGIN");
      began_ = true;
    }
  }
  ~ReadSnapshot() {
    if (!began_) return;
    try {
      conn_.commit();
    } catch (...) {
      try {
        conn_.rollback();
      } catch (...) {
      }
    }
  }
  ReadSnapshot(const ReadSnapshot&) = delete;
  ReadSnapshot& operator=(const ReadSnapshot&) = delete;

 private:
  Connection& conn_;
  bool began_ = false;
};


struct SearchState {
  Connection& conn;
  const CharMap& cmap;
  int64_t cap;
  SearchResult result;
  std::unordered_map<int64_t, std::pair<std::string, std::string>> books;  // name, folder

  const std::pair<std::string, std::string>& book_row(int64_t fid) {
    auto it = books.find(fid);
    if (it != books.end()) return it->second;
    Stmt s(conn, "SELECT name, folder FROM books WHERE id=?");
    s.bind(1, fid);
    std::pair<std::string, std::string> row{UNKNOWN_BOOK, ""};
    if (s.step()) row = {std::string(s.col_text(0)), std::string(s.col_text(1))};
    return books[fid] = std::move(row);
  }

  void add_hit(int64_t fid, int64_t ln, BookLines& lines, std::vector<Span> spans) {
    ++result.total;
    if (static_cast<int64_t>(result.hits.size()) >= cap) return;
    const auto& row = book_row(fid);
    std::optional<std::string_view> text = lines.get(ln);
    result.hits.push_back(
        SearchHit{fid, row.first, ln, text ? std::string(*text) : std::string(), std::move(spans), row.second});
  }
};

// A book's cleaned text rebuilt from its lines, for a book without a record
// (not kept); its lines are kept in lines. nullptr when it has no lines.
CleanEntryPtr rebuild_from_lines(Connection& conn, const CharMap& cmap, int64_t fid, BookLines& lines) {
  CleanText ct;
  bool any = false;
  Stmt s(conn, "SELECT line_no, text FROM lines WHERE file_id=? ORDER BY line_no");
  s.bind(1, fid);
  while (s.step()) {
    any = true;
    std::string_view text = s.col_text(1);
    append_clean_line(cmap, text, ct);
    lines.remember(s.col_int(0), text);
  }
  if (!any) return nullptr;
  return make_clean_entry(ct.text, std::move(ct.offsets));
}

// Candidates of a search: the books of the character-set map, in order,
// whose set is unknown or holds every given character; then the scope.
std::vector<int64_t> candidates(Connection& conn, const std::vector<char32_t>& chars, const std::string& folder) {
  _ensure_clean_cache_valid(conn);
  CharsMapPtr map = _ensure_chars_cache(conn);
  std::vector<int64_t> out;
  for (uint32_t pos : map->candidates(chars)) out.push_back(map->ids[pos]);
  if (!folder.empty() && !out.empty()) {
    try {
      std::unordered_set<int64_t> in_scope;
      Stmt s(conn, "SELECT id FROM books WHERE folder = ?1 OR substr(folder, 1, length(?2)) = ?2");
      s.bind(1, folder).bind(2, folder + "/");
      while (s.step()) in_scope.insert(s.col_int(0));
      out.erase(std::remove_if(out.begin(), out.end(), [&](int64_t id) { return !in_scope.count(id); }), out.end());
    } catch (const DbError&) {
      // The candidates stay unfiltered.
    }
  }
  return out;
}

// Reads the records of a group's uncached books with one query.
void prefetch_group(Connection& conn, const std::vector<int64_t>& missing) {
  if (missing.empty()) return;
  try {
    const uint64_t generation = cache_generation();
    std::string sql = "SELECT file_id, text, offsets FROM book_clean WHERE file_id IN (";
    for (size_t k = 0; k < missing.size(); ++k) sql += k ? ",?" : "?";
    sql += ")";
    Stmt s(conn, sql);
    for (size_t k = 0; k < missing.size(); ++k) s.bind(static_cast<int>(k + 1), missing[k]);
    while (s.step()) {
      int64_t fid = s.col_int(0);
      _cache_put(fid,
                 make_clean_entry(_unpack_clean_view(s.col_blob(1), s.col_is_blob(1)), _offsets_from_bytes(s.col_blob(2))),
                 generation);
    }
  } catch (const std::exception&) {
    // Ignored: the books are then read one by one.
  }
}

std::vector<char32_t> distinct_chars(const std::vector<std::u32string>& terms) {
  std::vector<char32_t> out;
  for (const auto& t : terms) out.insert(out.end(), t.begin(), t.end());
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// One candidate book between the two steps of a block: what its scan
// found and which lines its hits need.
struct BookWork {
  explicit BookWork(int64_t id) : fid(id) {}

  int64_t fid;
  size_t slot = static_cast<size_t>(-1);  // place in its block, for what was worked out ahead
  CleanEntryPtr entry;
  std::unique_ptr<BookLines> lines;
  std::vector<int64_t> need;  // sorted, unique
  // Phrase: the occurrences. Proximity: every occurrence of every term, and
  // the window.
  std::vector<int64_t> occ;
  std::vector<int64_t> occ_first, occ_last;  // lines of each occurrence's first and last character
  std::vector<std::vector<int64_t>> term_occ;
  std::vector<int64_t> term_len;
  int64_t ws = 0, we = 0;
};

// The statements of a block take their lists in sizes that are powers of
// two, padded by repeating the last value, so that few are prepared.
const std::string& padded_in_sql(int kind, size_t slots) {
  static const char* heads[] = {
      "SELECT file_id, id FROM lines WHERE line_no=0 AND file_id IN (",
      "SELECT id, file_id, line_no, text FROM lines WHERE id IN (",
      "SELECT id, name, folder FROM books WHERE id IN (",
  };
  static const std::array<std::vector<std::string>, 3> sqls = [] {
    std::array<std::vector<std::string>, 3> out;
    for (int k = 0; k < 3; ++k)
      for (size_t n = 1; n <= 256; n <<= 1) {
        std::string sql = heads[k];
        for (size_t q = 0; q < n; ++q) sql += q ? ",?" : "?";
        out[k].push_back(sql + ")");
      }
    return out;
  }();
  size_t idx = 0;
  while ((size_t{1} << idx) < slots) ++idx;
  return sqls[kind][idx];
}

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

enum { SQL_LINE_BASES, SQL_LINES_BY_ID, SQL_BOOK_ROWS };

// Reads the lines that the books of a block need, with a few queries for
// the whole block. Lines of a book normally have consecutive row ids in
// line order: each book's wanted lines are fetched by row id from the id of
// its line 0, every row is checked against its book and line number, and
// whatever does not fit is read through the index afterwards.
void fetch_block_lines(Connection& conn, std::vector<BookWork*>& works) {
  std::vector<std::vector<int64_t>> wanted(works.size());
  std::vector<int64_t> fids;
  for (size_t w = 0; w < works.size(); ++w) {
    wanted[w] = works[w]->lines->unknown(works[w]->need);
    if (!wanted[w].empty()) fids.push_back(works[w]->fid);
  }
  if (fids.empty()) return;
  std::unordered_map<int64_t, int64_t> base;
  padded_in(conn, SQL_LINE_BASES, fids, [&](Stmt& s) { base.emplace(s.col_int(0), s.col_int(1)); });

  struct Want {
    int64_t rowid;
    size_t work;
    int64_t ln;
  };
  std::vector<Want> wants;
  for (size_t w = 0; w < works.size(); ++w) {
    auto it = base.find(works[w]->fid);
    if (it == base.end()) continue;
    for (int64_t ln : wanted[w]) wants.push_back(Want{it->second + ln, w, ln});
  }
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.rowid < b.rowid; });
  std::vector<int64_t> ids;
  ids.reserve(wants.size());
  for (const Want& x : wants) ids.push_back(x.rowid);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  padded_in(conn, SQL_LINES_BY_ID, ids, [&](Stmt& s) {
    int64_t rowid = s.col_int(0), file_id = s.col_int(1), ln = s.col_int(2);
    auto it = std::lower_bound(wants.begin(), wants.end(), rowid,
                               [](const Want& x, int64_t v) { return x.rowid < v; });
    for (; it != wants.end() && it->rowid == rowid; ++it)
      if (works[it->work]->fid == file_id && it->ln == ln) works[it->work]->lines->accept(ln, s.col_text(3));
  });
  for (size_t w = 0; w < works.size(); ++w)
    if (!wanted[w].empty()) works[w]->lines->settle(wanted[w]);
}

// Where the cleaned texts of a search come from: the clean cache (full
// mode), or the records, read a group at a time for this search only and
// never cached (light mode, where a book without a record is passed over).
enum class Source { CACHE, RECORDS };

// Threads that share the work of a large search. Each keeps its own
// connection (to the library last searched) between searches, so that a
// search does not pay for opening one.
class SearchPool {
 public:
  static SearchPool& instance() {
    // Never destroyed: its threads wait for work until the process ends.
    static SearchPool* pool = new SearchPool();
    return *pool;
  }

  size_t helpers() const { return threads_.size(); }

  // Runs task(connection) on every helper thread while the caller works,
  // then waits for all of them. Only one search uses the helpers at a time;
  // false when they are busy (the caller then works alone).
  bool try_start(const std::string& db_path, std::function<void(Connection&, size_t)> task) {
    // A flag, not a lock: the thread that holds the helpers may ask again
    // (a light-mode search unpacking a group) and must simply be told no.
    bool idle = false;
    if (!busy_.compare_exchange_strong(idle, true)) return false;
    {
      std::lock_guard<std::mutex> lock(mu_);
      task_ = std::move(task);
      path_ = db_path;
      pending_ = threads_.size();
      ++generation_;
    }
    cv_.notify_all();
    return true;
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mu_);
    done_cv_.wait(lock, [&] { return pending_ == 0; });
    task_ = nullptr;
    lock.unlock();
    busy_.store(false);
  }

 private:
  SearchPool() {
    unsigned n = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
    for (unsigned k = 1; k < n; ++k) threads_.emplace_back([this, k] { loop(k); });
    for (auto& t : threads_) t.detach();
  }

  void loop(size_t index) {
    uint64_t seen = 0;
    std::string last_path;
    while (true) {
      std::function<void(Connection&, size_t)> task;
      std::string path;
      {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        task = task_;
        path = path_;
      }
      if (!last_path.empty() && last_path != path) close_thread_conn(last_path);
      last_path = path;
      try {
        task(get_conn(path), index);
      } catch (...) {
        // The task records its own errors; a connection that cannot be
        // opened leaves the work to the other threads.
      }
      {
        std::lock_guard<std::mutex> lock(mu_);
        --pending_;
      }
      done_cv_.notify_all();
    }
  }

  std::vector<std::thread> threads_;
  std::mutex mu_;
  std::condition_variable cv_, done_cv_;
  std::function<void(Connection&, size_t)> task_;
  std::string path_;
  size_t pending_ = 0;
  uint64_t generation_ = 0;
  std::atomic<bool> busy_{false};
};

// The records of a group of candidates, read with one query and unpacked
// for this search only. Unpacking is most of the cost of a light-mode
// search and reading the rest of it, so a helper thread, when one is idle,
// unpacks the records while this thread is still reading them, and goes on
// while this thread searches the books already unpacked; whichever thread
// comes to a record first unpacks it. The texts are the same whichever
// thread makes them.
class RecordGroup {
 public:
  RecordGroup(Connection& conn, const int64_t* ids, size_t n)
      : n_(n), slot_of_(n, NONE), stored_(n), entries_(n), done_(n), errors_(n) {
    SearchPool& pool = SearchPool::instance();
    try {
      std::optional<std::string> path;
      if (n > 1 && pool.helpers() > 0) path = _conn_db_path(conn);
      shared_ = path && pool.try_start(*path, [this](Connection&, size_t) { help(); });
      read(conn, ids);
    } catch (...) {
      finish();
      throw;
    }
    published_.store(rows_ | DONE, std::memory_order_release);
    if (shared_) published_.notify_all();
  }

  ~RecordGroup() { finish(); }

  // The entry of ids[k]: nullptr when the group read failed or the book has
  // no record. Throws when its record is damaged.
  CleanEntryPtr take(size_t k) {
    const size_t s = slot_of_[k];
    if (s == NONE) return nullptr;
    while (!done_[s].load(std::memory_order_acquire)) {
      // Unpacks the records nobody has taken yet (they come next) until
      // this one is done; waits when the helper has it.
      size_t c = next_.fetch_add(1);
      if (c < rows_) {
        unpack(c);
        continue;
      }
      done_[s].wait(0, std::memory_order_acquire);
    }
    if (errors_[s]) std::rethrow_exception(errors_[s]);
    return entries_[s];
  }

 private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  // Set in published_ once every record has been read.
  static constexpr size_t DONE = size_t{1} << (sizeof(size_t) * 8 - 1);

  struct Stored {
    std::string text, offsets;
    bool is_blob = false;
  };

  void read(Connection& conn, const int64_t* ids) {
    try {
      std::unordered_map<int64_t, size_t> slot_by_id;
      for (size_t k = 0; k < n_; ++k) slot_by_id.emplace(ids[k], NONE);
      std::string sql = "SELECT file_id, text, offsets FROM book_clean WHERE file_id IN (";
      for (size_t k = 0; k < n_; ++k) sql += k ? ",?" : "?";
      sql += ")";
      Stmt st(conn, sql);
      for (size_t k = 0; k < n_; ++k) st.bind(static_cast<int>(k + 1), ids[k]);
      while (rows_ < n_ && st.step()) {
        auto it = slot_by_id.find(st.col_int(0));
        if (it == slot_by_id.end() || it->second != NONE) continue;
        it->second = rows_;
        stored_[rows_] = {std::string(st.col_blob(1)), std::string(st.col_blob(2)), st.col_is_blob(1)};
        published_.store(++rows_, std::memory_order_release);
        if (shared_) published_.notify_all();
      }
      for (size_t k = 0; k < n_; ++k) slot_of_[k] = slot_by_id[ids[k]];
    } catch (const DbError&) {
      // A failed read leaves the group with nothing read (no id has a
      // slot, so each book is then read alone); what the helper unpacked
      // is dropped.
    }
  }

  void unpack(size_t k) {
    try {
      const Stored& r = stored_[k];
      entries_[k] = make_clean_entry(_unpack_clean_view(r.text, r.is_blob), _offsets_from_bytes(r.offsets), false);
    } catch (...) {
      errors_[k] = std::current_exception();
    }
    done_[k].store(1, std::memory_order_release);
    done_[k].notify_all();
  }

  // The helper's part: takes records in turn, waiting for those not read
  // yet, until every record read has been taken.
  void help() {
    for (size_t k = next_.fetch_add(1);; k = next_.fetch_add(1)) {
      size_t seen = published_.load(std::memory_order_acquire);
      while (k >= (seen & ~DONE)) {
        if (seen & DONE) return;
        published_.wait(seen, std::memory_order_acquire);
        seen = published_.load(std::memory_order_acquire);
      }
      unpack(k);
    }
  }

  // Lets the helper go (it takes nothing more) and waits for it.
  void finish() {
    if (!shared_) return;
    next_.store(DONE);
    published_.store(rows_ | DONE, std::memory_order_release);
    published_.notify_all();
    SearchPool::instance().wait();
    shared_ = false;
  }

  size_t n_;
  std::vector<size_t> slot_of_;  // ids[k] -> its record's slot
  std::vector<Stored> stored_;
  std::vector<CleanEntryPtr> entries_;
  std::vector<std::atomic<uint8_t>> done_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  size_t rows_ = 0;
  bool shared_ = false;
};

CleanEntryPtr read_record(Connection& conn, int64_t fid) {
  Stmt s(conn, "SELECT text, offsets FROM book_clean WHERE file_id=?");
  s.bind(1, fid);
  if (!s.step()) return nullptr;
  return make_clean_entry(_unpack_clean_view(s.col_blob(0), s.col_is_blob(0)), _offsets_from_bytes(s.col_blob(1)),
                          false);
}

// Searches the candidates from..to on one connection, a block of books at
// a time: visit.plan scans each book and says which lines it needs, the
// lines of the whole block are read together, then visit.finish maps the
// matches and makes the records, book by book in order. Books with neither
// record nor lines are passed over.
template <typename Visit>
void search_range(SearchState& st, const std::vector<int64_t>& cands, size_t from, size_t to, Visit& visit,
                  Source source) {
  constexpr size_t STEP = 16;
  for (size_t g = from; g < to; g += GROUP) {
    size_t n = std::min(GROUP, to - g);
    std::vector<CleanEntryPtr> cached(n);
    std::optional<RecordGroup> group;
    if (source == Source::RECORDS) {
      group.emplace(st.conn, cands.data() + g, n);
    } else {
      cache_lookup_many(cands.data() + g, n, cached.data());
      std::vector<int64_t> missing;
      for (size_t k = 0; k < n; ++k)
        if (!cached[k]) missing.push_back(cands[g + k]);
      if (!missing.empty()) {
        prefetch_group(st.conn, missing);
        for (size_t k = 0; k < n; ++k)
          if (!cached[k]) cached[k] = cache_lookup(cands[g + k]);
      }
    }
    // The filters of the next block's books are fetched while this block
    // is planned.
    auto prefetch = [&](size_t from) {
      for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
        if (cached[k - g]) visit.prefetch(*cached[k - g]);
    };
    // Visits that look at a block's filters ahead of scanning it do so one
    // block ahead, so that the text they ask for has a block's scans to
    // arrive in; their answers take turns in two sets of slots.
    constexpr bool scouts = requires(const CleanEntry& e) { visit.scout(size_t{0}, e); };
    auto scout = [&](size_t from) {
      if constexpr (scouts) {
        static_assert(std::remove_reference_t<Visit>::SLOTS >= 2 * STEP);
        if (group) return;  // texts read for this search alone have no filters
        const size_t base = (from - g) % (2 * STEP);
        visit.forget_scouted(base, STEP);
        for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
          if (cached[k - g]) visit.scout(base + (k - from), *cached[k - g]);
      }
    };
    // The entries themselves (their first lines, which the filters'
    // addresses are in) a block before their filters.
    auto prefetch_entries = [&](size_t from) {
      for (size_t k = from; k < std::min(g + n, from + STEP); ++k)
        if (const CleanEntry* e = cached[k - g].get()) {
          __builtin_prefetch(e);
          __builtin_prefetch(reinterpret_cast<const char*>(e) + 64);
        }
    };
    prefetch(g);
    prefetch(g + STEP);
    prefetch_entries(g + 2 * STEP);
    scout(g);
    for (size_t b = g; b < g + n; b += STEP) {
      if (group) {
        for (size_t k = b; k < std::min(g + n, b + STEP); ++k) {
          cached[k - g] = group->take(k - g);
          if (!cached[k - g]) cached[k - g] = read_record(st.conn, cands[k]);
        }
      }
      prefetch_entries(b + 3 * STEP);
      prefetch(b + 2 * STEP);
      scout(b + STEP);
      std::vector<BookWork> works;
      for (size_t k = b; k < std::min(g + n, b + STEP); ++k) {
        BookWork w(cands[k]);
        w.slot = scouts && !group ? (k - g) % (2 * STEP) : static_cast<size_t>(-1);
        w.entry = std::move(cached[k - g]);
        if (!w.entry && source == Source::RECORDS) continue;  // no record: not a candidate here
        if (!w.entry) w.entry = _get_clean_cached(st.conn, w.fid);
        if (!w.entry) {
          w.lines = std::make_unique<BookLines>(st.conn, w.fid);
          w.entry = rebuild_from_lines(st.conn, st.cmap, w.fid, *w.lines);
          if (!w.entry) continue;
        }
        if (!visit.plan(w)) continue;
        // Only books with something to map get their line store.
        if (!w.lines) w.lines = std::make_unique<BookLines>(st.conn, w.fid);
        works.push_back(std::move(w));
      }
      if (works.empty()) continue;
      std::vector<BookWork*> ptrs;
      for (auto& w : works) ptrs.push_back(&w);
      fetch_block_lines(st.conn, ptrs);
      if (static_cast<int64_t>(st.result.hits.size()) < st.cap) {
        std::vector<int64_t> ids;
        for (auto& w : works)
          if (!st.books.count(w.fid)) ids.push_back(w.fid);
        padded_in(st.conn, SQL_BOOK_ROWS, ids, [&](Stmt& s) {
          st.books[s.col_int(0)] = {std::string(s.col_text(1)), std::string(s.col_text(2))};
        });
      }
      for (auto& w : works) visit.finish(st, w);
    }
  }
}

// Connections of this thread whose page cache and memory map a light-mode
// search has lowered; a full-mode search puts them back.
thread_local std::unordered_set<uint64_t> LOWERED;

void use_light_settings(Connection& c) {
  try {
    c.exec("PRAGMA cache_size=-4096");
    c.exec("PRAGMA mmap_size=0");
    LOWERED.insert(c.serial());
  } catch (const std::exception&) {
  }
}

void use_full_settings(Connection& c) {
  if (!LOWERED.erase(c.serial())) return;
  try {
    c.exec(IS_32BIT ? "PRAGMA mmap_size=134217728" : "PRAGMA mmap_size=1073741824");
    c.exec(IS_32BIT ? "PRAGMA cache_size=-20000" : "PRAGMA cache_size=-262144");
  } catch (const std::exception&) {
  }
}

// Searches every candidate, on the helper threads too when there are many,
// and joins the parts in candidate order, so the records, their order and
// the total are those of one thread going through the candidates alone.
// Full mode deals out blocks of 16 books in turn, the same way every time,
// so that each thread's connection keeps reading the same part of the
// library (its pages stay mapped from one search to the next). Light mode
// splits the candidates into one run per thread once there are 1500 of them.
template <typename Visit>
SearchResult search_candidates(Connection& conn, const CharMap& cmap, int64_t cap, const std::vector<int64_t>& cands,
                               Visit& visit, Source source) {
  constexpr size_t PARALLEL_MIN = 64;
  constexpr size_t LIGHT_PARALLEL_MIN = 1500;
  constexpr size_t BLOCK = 16;
  const bool light = source == Source::RECORDS;
  SearchPool& pool = SearchPool::instance();
  const size_t threads = pool.helpers() + 1;
  if (light) use_light_settings(conn); else use_full_settings(conn);

  std::optional<std::string> path;
  if (threads > 1 && !(light && IS_32BIT) && cands.size() >= (light ? LIGHT_PARALLEL_MIN : PARALLEL_MIN))
    path = _conn_db_path(conn);
  if (!path) {
    SearchState st{conn, cmap, cap, {}, {}};
    search_range(st, cands, 0, cands.size(), visit, source);
    return std::move(st.result);
  }

  const size_t part = light ? (cands.size() + threads - 1) / threads : BLOCK;
  const size_t parts = (cands.size() + part - 1) / part;
  std::vector<SearchResult> results(parts);
  std::vector<std::exception_ptr> errors(parts);
  size_t stride = threads;
  auto work = [&](Connection& c, size_t index) {
    for (size_t b = index; b < parts; b += stride) {
      try {
        SearchState st{c, cmap, cap, {}, {}};
        search_range(st, cands, b * part, std::min(cands.size(), (b + 1) * part), visit, source);
        results[b] = std::move(st.result);
      } catch (...) {
        errors[b] = std::current_exception();
      }
    }
  };
  bool shared = pool.try_start(*path, [&](Connection& c, size_t index) {
    if (light) use_light_settings(c); else use_full_settings(c);
    ReadSnapshot snapshot(c);
    work(c, index);
  });
  if (!shared) stride = 1;
  work(conn, 0);
  if (shared) pool.wait();

  SearchResult out;
  size_t kept = 0;
  for (const auto& r : results) kept += r.hits.size();
  out.hits.reserve(std::min<size_t>(kept, static_cast<size_t>(cap)));
  for (size_t b = 0; b < parts; ++b) {
    if (errors[b]) std::rethrow_exception(errors[b]);
    out.total += results[b].total;
    for (auto& hit : results[b].hits) {
      if (static_cast<int64_t>(out.hits.size()) >= cap) break;
      out.hits.push_back(std::move(hit));
    }
  }
  return out;
}

// Candidates of a light-mode search from the bigram index: the posting list
// of the text (for proximity, the shortest list among the terms'), repeated
// ids removed with the first place kept. Nothing when a text occurs in no
// book or the index fails. The list is then narrowed, in its own order, to
// the books that the index lists under every other key of the texts too: a
// book that holds a text holds each of its keys, so no book that matches is
// dropped, and far fewer records are read and unpacked.
std::vector<int64_t> light_candidates(Connection& conn, const std::vector<std::u32string>& texts,
                                      const std::string& folder) {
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
    for (size_t k = 0; k + 1 < t.size(); ++k) keys.push_back(utf8::from_u32(t.substr(k, 2)));
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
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

// ---------------------------------------------------------------------------
// Phrase

template <typename T>
bool plan_phrase(BookWork& w, const T* text, const std::basic_string<T>& q, const Ranges& ranges) {
  const CleanEntry& e = *w.entry;
  all_occurrences(text, ranges, q.data(), static_cast<int64_t>(q.size()), w.occ);
  if (w.occ.empty()) return false;
  const int64_t n = static_cast<int64_t>(q.size());
  w.occ_first.resize(w.occ.size());
  w.occ_last.resize(w.occ.size());
  int64_t last_first = -2;
  for (size_t k = 0; k < w.occ.size(); ++k) {
    int64_t s = w.occ_first[k] = e.offsets.line_of(w.occ[k]);
    int64_t e_ln = w.occ_last[k] = e.offsets.line_of(w.occ[k] + n - 1);
    if (s == last_first) continue;  // same first line: its hit is decided by the earlier occurrence
    last_first = s;
    for (int64_t ln = std::max<int64_t>(0, s); ln <= e_ln; ++ln) w.need.push_back(ln);
  }
  std::sort(w.need.begin(), w.need.end());
  w.need.erase(std::unique(w.need.begin(), w.need.end()), w.need.end());
  return true;
}

struct PhraseVisit {
  const std::u32string& phrase;
  std::optional<std::basic_string<Code>> narrow;  // coded first, so that the filter finds the codes
  TermFilter filter = term_filter(phrase);

  void prefetch(const CleanEntry& e) const { e.prefetch_filters(filter); }

  bool plan(BookWork& w) {
    const CleanEntry& e = *w.entry;
    thread_local SegMask mask;
    thread_local Ranges ranges;
    if (!e.start_segments(filter, mask)) return false;
    marked_ranges(mask, e.length, static_cast<int64_t>(phrase.size()), ranges);
    if (e.is_wide) return plan_phrase<char32_t>(w, e.wide.data(), phrase, ranges);
    return narrow && plan_phrase<Code>(w, e.text.data(), *narrow, ranges);
  }

  void finish(SearchState& st, BookWork& w) {
    const CleanEntry& e = *w.entry;
    const int64_t n = static_cast<int64_t>(phrase.size());
    int64_t hit_line = -2;
    for (size_t k = 0; k < w.occ.size(); ++k) {
      const int64_t i = w.occ[k], ln = w.occ_first[k];
      if (ln == hit_line) continue;  // this line already has its hit
      std::vector<Span> spans = spans_of_range(*w.lines, e.offsets, e.length, i, i + n, ln, w.occ_last[k], st.cmap);
      if (spans.empty()) continue;
      hit_line = ln;
      st.add_hit(w.fid, ln, *w.lines, std::move(spans));
    }
  }
};

SearchResult phrase_search(Connection& conn, const CharMap& cmap, const std::u32string& phrase, int64_t cap,
                           const std::string& folder, bool light) {
  std::vector<int64_t> cands =
      light ? light_candidates(conn, {phrase}, folder) : candidates(conn, distinct_chars({phrase}), folder);
  if (cands.empty()) return {};
  PhraseVisit visit{phrase, encode_term<Code>(phrase)};
  return search_candidates(conn, cmap, cap, cands, visit, light ? Source::RECORDS : Source::CACHE);
}

// ---------------------------------------------------------------------------
// Proximity

// The segments where an occurrence of the anchor term k can be part of a
// window: marked for the anchor, and within reach (max_span characters) of
// a marked segment of every other term.
void anchor_segments(const std::vector<SegMask>& masks, size_t k, int64_t max_span, SegMask& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  const int64_t reach = (max_span + S - 1) / S;
  const size_t nw = masks[k].size();
  thread_local SegMask near;
  out = masks[k];
  for (size_t t = 0; t < masks.size(); ++t) {
    if (t == k) continue;
    if (reach >= static_cast<int64_t>(nw * 64)) {
      // Every segment is within reach of any marked one.
      bool any = false;
      for (uint64_t x : masks[t]) any |= x != 0;
      if (!any) std::fill(out.begin(), out.end(), 0);
      continue;
    }
    near = masks[t];
    for (int64_t step = 0; step < reach; ++step) {
      uint64_t carry_in = 0;  // the top bit of the word before
      for (size_t x = 0; x < nw; ++x) {
        const uint64_t w = near[x], next = x + 1 < nw ? near[x + 1] : 0;
        near[x] = w | (w << 1) | carry_in | (w >> 1) | (next << 63);
        carry_in = w >> 63;
      }
    }
    for (size_t x = 0; x < nw; ++x) out[x] &= near[x];
  }
}

// Where an occurrence of the anchor term k can begin and still be part of
// a window: in a segment marked for it, within max_span characters of a
// segment marked for every other term. While a window is shorter than half
// a segment, a segment that does not hold another term itself, but whose
// neighbour does, reaches it only from its first or its last max_span
// characters, and only those are kept of it. Segment by segment: whole
// (every other term marked there too), first (each other term marked there
// or in the segment before), last (there or in the segment after); a
// segment in whole is in first and last as well.
struct AnchorParts {
  SegMask whole, first, last;
  bool edges = false;  // false: the segments in whole are kept whole, first and last are empty
};

void anchor_parts(const std::vector<SegMask>& masks, size_t k, int64_t max_span, AnchorParts& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  const size_t nw = masks[k].size();
  out.edges = 2 * (max_span + 1) < S;
  if (!out.edges) {
    anchor_segments(masks, k, max_span, out.whole);
    out.first.assign(nw, 0);
    out.last.assign(nw, 0);
    return;
  }
  out.whole = masks[k];
  out.first = masks[k];
  out.last = masks[k];
  for (size_t t = 0; t < masks.size(); ++t) {
    if (t == k) continue;
    const SegMask& m = masks[t];
    for (size_t x = 0; x < nw; ++x) {
      const uint64_t before = (m[x] << 1) | (x > 0 ? m[x - 1] >> 63 : 0);    // bit j: marked in j - 1
      const uint64_t after = (m[x] >> 1) | (x + 1 < nw ? m[x + 1] << 63 : 0);  // bit j: marked in j + 1
      out.whole[x] &= m[x];
      out.first[x] &= m[x] | before;
      out.last[x] &= m[x] | after;
    }
  }
}

// Characters of text the parts leave to scan (about: the last segment may
// be shorter).
int64_t parts_chars(const AnchorParts& p, int64_t max_span) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  int64_t chars = 0;
  for (size_t x = 0; x < p.whole.size(); ++x) {
    const uint64_t edge_only = ~p.whole[x];
    chars += S * __builtin_popcountll(p.whole[x]) +
             (max_span + 1) * (__builtin_popcountll(p.first[x] & edge_only) + __builtin_popcountll(p.last[x] & edge_only));
  }
  return chars;
}

// The stretches of a text of n characters that hold every occurrence of a
// term of m characters beginning where the parts allow.
void parts_stretches(const AnchorParts& p, int64_t max_span, int64_t n, int64_t m, Ranges& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  out.clear();
  auto add = [&](int64_t from, int64_t to) {  // occurrences beginning in [from, to)
    const int64_t lo = from, hi = std::min(n, to + m - 1);
    if (lo >= hi) return;
    if (!out.empty() && lo <= out.back().second)
      out.back().second = std::max(out.back().second, hi);
    else
      out.emplace_back(lo, hi);
  };
  const int64_t edge = max_span + 1;
  for (size_t x = 0; x < p.whole.size(); ++x)
    for (uint64_t bits = p.whole[x] | p.first[x] | p.last[x]; bits; bits &= bits - 1) {
      const int b = __builtin_ctzll(bits);
      const int64_t lo = static_cast<int64_t>(x * 64 + b) * S, hi = std::min(n, lo + S);
      if (p.whole[x] >> b & 1) {
        add(lo, hi);
        continue;
      }
      if (p.first[x] >> b & 1) add(lo, std::min(hi, lo + edge));
      if (p.last[x] >> b & 1) add(std::max(lo, lo + S - edge), hi);
    }
}

// The best window around the given occurrences of the anchor term k (every
// occurrence that a window can hold), collecting the other terms' only
// where a window around one of them can use them (wholly inside max_span
// of it on either side), which is all the window searches and the spans of
// the window ever look at.
template <typename T>
Window window_around(const T* s, int64_t n, const Terms<T>& terms, const std::vector<int64_t>& len, size_t k,
                     int64_t max_span, bool ordered, std::vector<std::vector<int64_t>>& occ) {
  if (occ[k].empty()) return std::nullopt;
  thread_local Ranges around;  // merged [lo, hi) around the anchor occurrences
  around.clear();
  for (int64_t a : occ[k]) {
    int64_t lo = std::max<int64_t>(0, a - max_span), hi = std::min<int64_t>(n, a + max_span + 1);
    if (!around.empty() && lo <= around.back().second)
      around.back().second = std::max(around.back().second, hi);
    else
      around.emplace_back(lo, hi);
  }
  for (size_t t = 0; t < terms.text.size(); ++t) {
    if (t == k) continue;
    all_occurrences(s, around, terms.text[t].data(), len[t], occ[t]);
    if (occ[t].empty()) return std::nullopt;
  }
  return ordered ? ordered_window(occ, len, k, max_span) : unordered_window(occ, len, k, max_span);
}

// Whether a window exists does not depend on the anchor: any anchor
// occurrence inside a window leads to one at least as short. So the term
// with the least text left to scan settles it first, cheaply; most texts
// have no window, and only those with one pay for choosing the anchor by
// counting. An anchor occurrence with some term out of reach of it is in no
// window, nor within one: passing it over changes no window and no span.
struct TrialAnchor {
  size_t term = 0;
  Ranges stretches;  // where its occurrences worth finding lie
};

// The trial anchor of a text of n characters from the terms' segment masks;
// false when some term is out of reach of every occurrence of another (no
// window).
bool trial_anchor(const std::vector<SegMask>& masks, const std::vector<int64_t>& len, int64_t n, int64_t max_span,
                  TrialAnchor& out) {
  thread_local AnchorParts parts, fewest_parts;
  int64_t fewest = std::numeric_limits<int64_t>::max();
  for (size_t t = 0; t < masks.size(); ++t) {
    anchor_parts(masks, t, max_span, parts);
    const int64_t chars = parts_chars(parts, max_span);
    if (chars == 0) return false;
    if (chars < fewest) fewest = chars, out.term = t, std::swap(fewest_parts, parts);
  }
  parts_stretches(fewest_parts, max_span, n, len[out.term], out.stretches);
  return true;
}

// The best window of a text. ranges holds, for each term, the stretches
// holding all its occurrences; masks, when given, the segments where each
// may begin, and then ranges are worked out here from them, only for a
// text that has a window.
// trial, when given, is the text's trial anchor already worked out.
template <typename T>
Window best_window(const T* s, int64_t n, const Terms<T>& terms, std::vector<Ranges>& ranges,
                   const std::vector<SegMask>* masks, int64_t max_span, bool ordered,
                   std::vector<std::vector<int64_t>>& occ, std::vector<int64_t>& len,
                   const TrialAnchor* trial_given = nullptr) {
  const size_t nt = terms.text.size();
  occ.assign(nt, {});
  len.assign(nt, 0);
  for (size_t t = 0; t < nt; ++t) {
    if (!terms.present[t]) return std::nullopt;
    len[t] = static_cast<int64_t>(terms.text[t].size());
  }
  if (!masks || nt < 2) {
    if (masks)
      for (size_t t = 0; t < nt; ++t) marked_ranges((*masks)[t], n, len[t], ranges[t]);
    std::vector<int64_t> anchor_occ;
    auto [k, count] = anchor_of(s, terms, ranges, &anchor_occ);
    if (count == 0) return std::nullopt;
    if (count < ANCHOR_COUNT_CAP)
      occ[k] = std::move(anchor_occ);  // the count saw every occurrence
    else
      all_occurrences(s, ranges[k], terms.text[k].data(), len[k], occ[k]);
    return window_around(s, n, terms, len, k, max_span, ordered, occ);
  }

  thread_local TrialAnchor own;
  if (!trial_given) {
    if (!trial_anchor(*masks, len, n, max_span, own)) return std::nullopt;
    trial_given = &own;
  }
  const size_t q = trial_given->term;
  // The occurrences of term k that lie in the stretches (from a count that
  // saw them all, or found there).
  auto collect_near = [&](size_t k, const Ranges& stretches, const std::vector<int64_t>* counted,
                          std::vector<std::vector<int64_t>>& into) {
    if (counted) {
      auto r = stretches.begin();
      for (int64_t a : *counted) {
        while (r != stretches.end() && r->second < a + len[k]) ++r;
        if (r == stretches.end()) break;
        if (r->first <= a) into[k].push_back(a);
      }
    } else {
      all_occurrences(s, stretches, terms.text[k].data(), len[k], into[k]);
    }
  };
  thread_local std::vector<std::vector<int64_t>> trial;
  trial.resize(nt);
  for (auto& o : trial) o.clear();
  collect_near(q, trial_given->stretches, nullptr, trial);
  Window w = window_around(s, n, terms, len, q, max_span, ordered, trial);
  if (!w) return std::nullopt;

  for (size_t t = 0; t < nt; ++t) marked_ranges((*masks)[t], n, len[t], ranges[t]);
  std::vector<int64_t> anchor_occ;
  auto [k, count] = anchor_of(s, terms, ranges, &anchor_occ);
  if (k == q) {  // the same anchor and occurrences: the same window
    for (size_t t = 0; t < nt; ++t) occ[t] = trial[t];
    return w;
  }
  thread_local AnchorParts parts;
  thread_local Ranges stretches;
  anchor_parts(*masks, k, max_span, parts);
  parts_stretches(parts, max_span, n, len[k], stretches);
  collect_near(k, stretches, count < ANCHOR_COUNT_CAP ? &anchor_occ : nullptr, occ);
  return window_around(s, n, terms, len, k, max_span, ordered, occ);
}

template <typename T>
Terms<T> encode_terms(const std::vector<std::u32string>& terms) {
  Terms<T> out;
  for (const auto& t : terms) {
    auto enc = encode_term<T>(t);
    out.present.push_back(enc.has_value());
    out.text.push_back(enc ? *enc : std::basic_string<T>());
  }
  return out;
}

struct ProximityVisit {
  const std::vector<std::u32string>& terms;
  int64_t max_span;
  bool ordered;
  Terms<Code> narrow;  // coded first, so that the filters find the codes
  Terms<char32_t> wide;
  std::vector<TermFilter> filters = term_filters(terms);
  std::vector<int64_t> lengths = term_lengths(terms);

  static std::vector<TermFilter> term_filters(const std::vector<std::u32string>& terms) {
    std::vector<TermFilter> out;
    for (const auto& t : terms) out.push_back(term_filter(t));
    return out;
  }
  static std::vector<int64_t> term_lengths(const std::vector<std::u32string>& terms) {
    std::vector<int64_t> out;
    for (const auto& t : terms) out.push_back(static_cast<int64_t>(t.size()));
    return out;
  }

  void prefetch(const CleanEntry& e) const {
    for (const auto& f : filters) e.prefetch_filters(f);
  }

  // What the filters tell of a candidate, worked out for a block of books
  // before any of them is scanned, so that the text the scans will read is
  // on its way meanwhile.
  struct Scouted {
    bool done = false;
    bool possible = false;  // every term may occur, and within reach of the others
    std::vector<SegMask> masks;
    TrialAnchor trial;
  };
  static constexpr size_t SLOTS = 32;
  static std::array<Scouted, SLOTS>& scouted() {
    thread_local std::array<Scouted, SLOTS> slots;
    return slots;
  }

  void forget_scouted(size_t from, size_t count) const {
    for (size_t k = from; k < std::min(SLOTS, from + count); ++k) scouted()[k].done = false;
  }

  void look(const CleanEntry& e, Scouted& sc) const {
    sc.done = true;
    sc.possible = false;
    sc.masks.resize(terms.size());
    for (size_t t = 0; t < terms.size(); ++t)
      if (!e.start_segments(filters[t], sc.masks[t])) return;
    if (e.pair_bits.empty() || terms.size() < 2) {
      sc.possible = true;
      return;
    }
    sc.possible = trial_anchor(sc.masks, lengths, e.length, max_span, sc.trial);
  }

  void scout(size_t slot, const CleanEntry& e) const {
    Scouted& sc = scouted()[slot];
    look(e, sc);
    if (!sc.possible || e.pair_bits.empty() || terms.size() < 2) return;
    const char* base = e.is_wide ? reinterpret_cast<const char*>(e.wide.data()) : reinterpret_cast<const char*>(e.text.data());
    const int64_t unit = e.is_wide ? 4 : 2;
    int lines = 48;  // at most this many cache lines a book
    for (const auto& [lo, hi] : sc.trial.stretches)
      for (int64_t b = lo * unit; b < hi * unit && lines > 0; b += 64, --lines) __builtin_prefetch(base + b);
  }

  bool plan(BookWork& w) {
    const CleanEntry& e = *w.entry;
    thread_local Scouted own;
    Scouted* sc = w.slot < SLOTS && scouted()[w.slot].done ? &scouted()[w.slot] : nullptr;
    if (sc)
      sc->done = false;
    else
      look(e, *(sc = &own));
    if (!sc->possible) return false;
    thread_local std::vector<Ranges> ranges;
    ranges.resize(terms.size());
    const std::vector<SegMask>& masks = sc->masks;
    // Without pair filters (a text read for this search alone) every
    // segment is marked and the masks tell nothing: the stretches are the
    // whole text. With them, best_window works the stretches out itself
    // when it needs them.
    const std::vector<SegMask>* marks = e.pair_bits.empty() ? nullptr : &masks;
    if (!marks)
      for (size_t t = 0; t < terms.size(); ++t)
        marked_ranges(masks[t], e.length, lengths[t], ranges[t]);
    const TrialAnchor* trial = marks && terms.size() >= 2 ? &sc->trial : nullptr;
    Window win = e.is_wide ? best_window(e.wide.data(), e.length, wide, ranges, marks, max_span, ordered,
                                         w.term_occ, w.term_len, trial)
                           : best_window(e.text.data(), e.length, narrow, ranges, marks, max_span, ordered,
                                         w.term_occ, w.term_len, trial);
    if (!win) return false;
    std::tie(w.ws, w.we) = *win;
    for (int64_t ln = std::max<int64_t>(0, e.offsets.line_of(w.ws)); ln <= e.offsets.line_of(w.we - 1); ++ln)
      w.need.push_back(ln);
    return true;
  }

  void finish(SearchState& st, BookWork& w) {
    const CleanEntry& e = *w.entry;
    std::vector<Span> spans;
    for (size_t t = 0; t < w.term_occ.size(); ++t) {
      const auto& occ = w.term_occ[t];
      for (auto it = std::lower_bound(occ.begin(), occ.end(), w.ws); it != occ.end() && *it + w.term_len[t] <= w.we;
           ++it) {
        std::vector<Span> part = spans_of_range(*w.lines, e.offsets, e.length, *it, *it + w.term_len[t], st.cmap);
        spans.insert(spans.end(), part.begin(), part.end());
      }
    }
    std::sort(spans.begin(), spans.end());
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    if (spans.empty()) return;
    st.add_hit(w.fid, e.offsets.line_of(w.ws), *w.lines, std::move(spans));
  }
};

SearchResult proximity_search(Connection& conn, const CharMap& cmap, const std::vector<std::u32string>& terms,
                              int64_t cap, int64_t max_span, const std::string& folder, bool ordered, bool light) {
  std::vector<int64_t> cands =
      light ? light_candidates(conn, terms, folder) : candidates(conn, distinct_chars(terms), folder);
  if (cands.empty()) return {};
  ProximityVisit visit{terms, max_span, ordered, encode_terms<Code>(terms), encode_terms<char32_t>(terms)};
  return search_candidates(conn, cmap, cap, cands, visit, light ? Source::RECORDS : Source::CACHE);
}

// Replaces what is not well-formed UTF-8 (a query may come from anywhere)
// by U+FFFD, which cleaning then drops.
std::string well_formed(std::string_view s) {
  size_t ok = utf8::valid_prefix(s);
  if (ok == s.size()) return std::string(s);
  std::string out(s.substr(0, ok));
  size_t i = ok;
  while (i < s.size()) {
    size_t good = utf8::valid_prefix(s.substr(i));
    if (good > 0) {
      out.append(s.substr(i, good));
      i += good;
      continue;
    }
    utf8::append(out, 0xFFFD);
    ++i;
  }
  return out;
}

std::u32string clean_u32(const CharMap& cmap, std::u32string_view text, int max_len) {
  std::u32string out;
  for (char32_t c : text) {
    if (static_cast<int>(out.size()) >= max_len) break;
    char32_t m = cmap.map(c);
    if (is_word_char(m)) out.push_back(m);
  }
  return out;
}

struct SearchingFlag {
  SearchingFlag() { SEARCHING = true; }
  ~SearchingFlag() { SEARCHING = false; }
};

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points

std::u32string clean_phrase_query(const CharMap& cmap, std::string_view query, int max_term_len) {
  std::u32string q = utf8::to_u32(well_formed(query));
  q.erase(std::remove_if(q.begin(), q.end(), [](char32_t c) { return is_space(c); }), q.end());
  return clean_u32(cmap, q, std::max(0, max_term_len));
}

std::vector<std::u32string> clean_proximity_terms(const CharMap& cmap, std::string_view query, int max_term_len) {
  std::u32string q = utf8::to_u32(well_formed(query));
  std::vector<std::u32string> terms;
  size_t i = 0;
  while (i < q.size()) {
    while (i < q.size() && (q[i] == U'+' || is_space(q[i]))) ++i;
    size_t j = i;
    while (j < q.size() && q[j] != U'+' && !is_space(q[j])) ++j;
    if (j > i) {
      std::u32string t = clean_u32(cmap, std::u32string_view(q).substr(i, j - i), std::max(0, max_term_len));
      if (!t.empty() && std::find(terms.begin(), terms.end(), t) == terms.end()) terms.push_back(std::move(t));
    }
    i = j;
  }
  return terms;
}

SearchResult search(Connection& conn, const CharMap& cmap, std::string_view query, const SearchOptions& options) {
  SearchingFlag flag;
  const int64_t cap = std::max<int64_t>(0, options.max_results);
  if (options.mode == MODE_PHRASE) {
    std::u32string phrase = clean_phrase_query(cmap, query, options.max_term_len);
    if (phrase.size() < 2 || !options.crossline) return {};
    const bool light = LIGHT && gram_index_ready(conn);
    ReadSnapshot snapshot(conn);
    return phrase_search(conn, cmap, phrase, cap, options.folder, light);
  }
  std::vector<std::u32string> terms = clean_proximity_terms(cmap, query, options.max_term_len);
  if (terms.empty() || !options.crossline) return {};
  const bool light = LIGHT && gram_index_ready(conn);
  ReadSnapshot snapshot(conn);
  return proximity_search(conn, cmap, terms, cap, options.max_span, options.folder, options.ordered, light);
}

namespace {
Ranges whole(std::u32string_view text) { return {{0, static_cast<int64_t>(text.size())}}; }
}  // namespace

std::pair<size_t, int> _anchor_index(std::u32string_view text, const std::vector<std::u32string>& terms) {
  Terms<char32_t> t = encode_terms<char32_t>(terms);
  return anchor_of(text.data(), t, std::vector<Ranges>(terms.size(), whole(text)));
}

std::optional<std::pair<int64_t, int64_t>> _proximity_window(std::u32string_view text,
                                                             const std::vector<std::u32string>& terms,
                                                             int max_span, bool ordered) {
  if (terms.empty()) return std::nullopt;
  Terms<char32_t> t = encode_terms<char32_t>(terms);
  std::vector<std::vector<int64_t>> occ;
  std::vector<int64_t> len;
  std::vector<Ranges> ranges(terms.size(), whole(text));
  return best_window(text.data(), static_cast<int64_t>(text.size()), t, ranges, nullptr, max_span, ordered, occ, len);
}

std::vector<Span> _clean_span_to_lines(Connection& conn, int64_t fid, int64_t clean_len,
                                       const std::vector<int32_t>& offsets, int64_t i, int64_t j,
                                       const CharMap& cmap, LineCache* line_cache) {
  BookLines lines(conn, fid);
  if (line_cache)
    for (const auto& [ln, text] : *line_cache)
      if (text) lines.remember(ln, *text);
  const LineOffsets offs(offsets);
  std::vector<Span> spans = spans_of_range(lines, offs, clean_len, i, j, cmap);
  if (line_cache) {
    int64_t s = std::max<int64_t>(0, line_of(offs, i));
    int64_t e = line_of(offs, j - 1);
    for (int64_t ln = s; ln <= e; ++ln) {
      std::optional<std::string_view> text = lines.get(ln);
      (*line_cache)[ln] = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    }
  }
  return spans;
}

std::pair<int64_t, int64_t> _get_orig_range_from_clean_index(std::u32string_view norm_text, int64_t clean_start,
                                                             int64_t clean_end) {
  int64_t start = 0, end = -1, word = 0;
  bool found_start = false;
  for (size_t pos = 0; pos < norm_text.size(); ++pos) {
    if (!is_word_char(norm_text[pos])) continue;
    if (word == clean_start) {
      start = static_cast<int64_t>(pos);
      found_start = true;
    }
    if (word == clean_end) {
      end = static_cast<int64_t>(pos) + 1;
      break;
    }
    ++word;
  }
  if (!found_start) start = 0;
  if (end < 0) end = static_cast<int64_t>(norm_text.size());
  return {start, end};
}

}  // namespace quillora
