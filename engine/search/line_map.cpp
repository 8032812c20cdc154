// Mapping matches to the stored lines, and reading the lines a search
// needs: a book's lines one by one or through the index, a block's by row
// id with a few padded statements. Also the line mapping's test entry
// points declared at the end of line_map.h.
#include "search/line_map.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "quillora/utf8.h"
#include "text/unicode.h"
#include "varmap/variant_map.h"

namespace quillora {

namespace search_detail {

// Leaves the new slot in the unsorted tail and only sets dirty_, so a run of calls costs a single
// sort, done by the next unknown or get. No duplicate check is made here.
void BookLines::remember(int64_t ln, std::string_view text) {
  index_.push_back(Slot{ln, append(text), text.size(), true});
  dirty_ = true;
}

std::vector<int64_t> BookLines::unknown(const std::vector<int64_t>& lines) {
  if (dirty_) sort_index();
  std::vector<int64_t> out;
  // A slot already marked as missing counts as known and is not listed again; negative line
  // numbers are dropped.
  for (int64_t ln : lines)
    if (ln >= 0 && !find(ln)) out.push_back(ln);
  return out;
}

// Sorting first folds in the rows that accept appended, since accept does not set dirty_. Whatever
// the index query then fails to return gets a slot with present false, so unknown stops listing
// it.
void BookLines::settle(const std::vector<int64_t>& wanted) {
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

// The view points into buf_, so it holds only until the next line is added. A slot marked missing
// does not answer the call: the query runs again, and a row found this time replaces that slot.
std::optional<std::string_view> BookLines::get(int64_t ln) {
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

// Binary search over the first sorted_ slots, then a linear scan of those pushed since the last
// sort. This needs additions to go at the end and the sorted part to keep its line numbers.
const BookLines::Slot* BookLines::find(int64_t ln) const {
  auto it = std::lower_bound(index_.begin(), index_.begin() + static_cast<long>(sorted_), ln,
                             [](const Slot& x, int64_t v) { return x.ln < v; });
  if (it != index_.begin() + static_cast<long>(sorted_) && it->ln == ln) return &*it;
  for (size_t k = sorted_; k < index_.size(); ++k)
    if (index_[k].ln == ln) return &index_[k];
  return nullptr;
}

void BookLines::put(int64_t ln, std::optional<std::string_view> text) {
  // Overwriting in place keeps one slot per line and leaves the order intact. A missing result
  // never replaces an existing slot, and the bytes of a replaced text stay unused in buf_.
  for (size_t k = 0; k < index_.size(); ++k) {
    if (index_[k].ln != ln) continue;
    if (text) index_[k] = Slot{ln, append(*text), text->size(), true};
    return;
  }
  index_.push_back(text ? Slot{ln, append(*text), text->size(), true} : Slot{ln, 0, 0, false});
}

size_t BookLines::append(std::string_view text) {
  // Slots hold offsets rather than views because growing buf_ can move its contents.
  size_t off = buf_.size();
  buf_.append(text);
  return off;
}

void BookLines::sort_index() {
  std::sort(index_.begin(), index_.end(), [](const Slot& a, const Slot& b) { return a.ln < b.ln; });
  sorted_ = index_.size();
  dirty_ = false;
}

void BookLines::read_by_index(const std::vector<int64_t>& wanted) {
  for (size_t k = 0; k < wanted.size();) {
    // For example, 300 wanted lines make a chunk of 256 and one of 44; the second uses the 64-slot
    // statement with its last value bound 20 more times. Repeats inside IN do not return a row
    // twice.
    size_t n = std::min<size_t>(256, wanted.size() - k);
    size_t slots = 1;
    while (slots < n) slots <<= 1;
    Stmt s(conn_, in_list_sql(slots));
    s.bind(1, fid_);
    // Parameter 1 is the file id, so the list starts at parameter 2.
    for (size_t q = 0; q < slots; ++q) s.bind(static_cast<int>(q + 2), wanted[k + std::min(q, n - 1)]);
    while (s.step()) index_.push_back(Slot{s.col_int(0), append(s.col_text(1)), s.col_text(1).size(), true});
    k += n;
  }
}

const std::string& BookLines::in_list_sql(size_t slots) {
  static const std::vector<std::string> sqls = [] {
    std::vector<std::string> v;
    for (size_t n = 1; n <= 256; n <<= 1) {
      v.push_back(sql_in_list("SELECT line_no, text FROM lines WHERE file_id=? AND line_no IN (", n));
    }
    return v;
  }();
  // Turns a power of two into its exponent: 64 slots give index 6. Sizes above 256 have no entry,
  // so callers must chunk their lists first.
  size_t idx = 0;
  while ((size_t{1} << idx) < slots) ++idx;
  return sqls[idx];
}

namespace {

// The positions (code points) of a line's word characters once normalized,
// found only as far as they are asked for: a hit near the start of a book
// of one 20 MB line does not walk the rest of it, and the occurrences of a
// proximity window on one line are mapped in one walk.
class WordPositions {
 public:
  // The first n positions of line ln (fewer when the line has fewer), whose
  // text is given again on each call: the views of BookLines move when it
  // reads more lines.
  const std::vector<int64_t>& first(int64_t ln, std::string_view text, int64_t n, const CharMap& cmap) {
    // Only the line number identifies the kept walk, so one object must serve a single book.
    // Moving to another line discards the list, and coming back walks that line again.
    if (ln != ln_) {
      ln_ = ln;
      b_ = 0;
      pos_ = 0;
      list_.clear();
    }
    // Resumes at byte b_ and code point pos_, where the last call stopped. The list may already
    // hold more than n positions. For "ab, c" the full list is 0, 1, 4.
    while (static_cast<int64_t>(list_.size()) < n && b_ < text.size()) {
      if (is_word_char(cmap.map(utf8::next(text, b_)))) list_.push_back(pos_);
      ++pos_;
    }
    return list_;
  }

 private:
  int64_t ln_ = -1;
  size_t b_ = 0;
  int64_t pos_ = 0;
  std::vector<int64_t> list_;
};

void map_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j, int64_t s,
               int64_t e, const CharMap& cmap, WordPositions& words, std::vector<Span>& out) {
  if (offs.size() == 0 || j <= i) return;
  s = std::max<int64_t>(0, s);
  for (int64_t ln = s; ln <= e; ++ln) {
    std::optional<std::string_view> text = lines.get(ln);
    if (!text || text->empty()) continue;
    int64_t seg_start = offs.at(static_cast<size_t>(ln));
    // The last line has no following offset, so it ends where the cleaned text ends.
    int64_t seg_end = static_cast<size_t>(ln + 1) < offs.size() ? offs.at(static_cast<size_t>(ln + 1)) : clean_len;
    int64_t L = seg_end - seg_start;
    int64_t cs = ln == s ? i - seg_start : 0;
    int64_t ce = ln == e ? j - seg_start : L;
    cs = std::max<int64_t>(cs, 0);
    ce = std::min<int64_t>(ce, L);
    if (ce <= cs) continue;
    // Asking for ce positions is enough, as the last one used is number ce - 1.
    const std::vector<int64_t>& word_pos = words.first(ln, *text, ce, cmap);
    const int64_t known = static_cast<int64_t>(word_pos.size());
    // The stored line may yield fewer word characters than its offsets promise. Clamping, with the
    // check after it, keeps both lookups inside the list.
    cs = std::min(cs, known);
    ce = std::min(ce, known);
    if (ce <= cs) continue;
    out.push_back(Span{ln, word_pos[static_cast<size_t>(cs)], word_pos[static_cast<size_t>(ce - 1)] + 1});
  }
}

}  // namespace

std::vector<Span> spans_of_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j,
                                 int64_t s, int64_t e, const CharMap& cmap) {
  std::vector<Span> out;
  WordPositions words;
  map_range(lines, offs, clean_len, i, j, s, e, cmap, words, out);
  return out;
}

std::vector<Span> spans_of_range(BookLines& lines, const LineOffsets& offs, int64_t clean_len, int64_t i, int64_t j,
                                 const CharMap& cmap) {
  if (offs.size() == 0 || j <= i) return {};
  // j is exclusive, so the last character is at j - 1; the guard above ensures the range has one.
  return spans_of_range(lines, offs, clean_len, i, j, offs.line_of(i), offs.line_of(j - 1), cmap);
}

std::vector<Span> spans_of_ranges(BookLines& lines, const LineOffsets& offs, int64_t clean_len,
                                  std::vector<std::pair<int64_t, int64_t>> ranges, const CharMap& cmap) {
  std::vector<Span> out;
  if (offs.size() == 0) return out;
  // Sorted ranges visit the lines in ascending order, which lets the shared WordPositions continue
  // its walk instead of restarting. Overlapping ranges are not merged; each yields its own spans.
  std::sort(ranges.begin(), ranges.end());
  WordPositions words;
  for (const auto& [i, j] : ranges) {
    if (j > i) map_range(lines, offs, clean_len, i, j, offs.line_of(i), offs.line_of(j - 1), cmap, words, out);
  }
  return out;
}

// The heads must stay in the order of the SQL_ enum, and their column order is what the row
// callbacks read by number. A new head also needs the array size and the loop bound of 3 raised.
const std::string& padded_in_sql(int kind, size_t slots) {
  static const char* heads[] = {
      "SELECT file_id, id FROM lines WHERE line_no=0 AND file_id IN (",
      "SELECT id, file_id, line_no, text FROM lines WHERE id IN (",
      "SELECT id, name, folder FROM books WHERE id IN (",
  };
  static const std::array<std::vector<std::string>, 3> sqls = [] {
    std::array<std::vector<std::string>, 3> out;
    for (int k = 0; k < 3; ++k)
      for (size_t n = 1; n <= 256; n <<= 1) out[k].push_back(sql_in_list(heads[k], n));
    return out;
  }();
  size_t idx = 0;
  while ((size_t{1} << idx) < slots) ++idx;
  return sqls[kind][idx];
}

void fetch_block_lines(Connection& conn, std::vector<LinesWanted*>& works) {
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
  // Row id order is needed by both the unique call and the lower_bound in the callback.
  std::sort(wants.begin(), wants.end(), [](const Want& a, const Want& b) { return a.rowid < b.rowid; });
  std::vector<int64_t> ids;
  ids.reserve(wants.size());
  for (const Want& x : wants) ids.push_back(x.rowid);
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  padded_in(conn, SQL_LINES_BY_ID, ids, [&](Stmt& s) {
    int64_t rowid = s.col_int(0), file_id = s.col_int(1), ln = s.col_int(2);
    // Goes through every want with this row id and accepts the text only where book and line
    // number both match. In the case above B gets the row and A does not.
    auto it = std::lower_bound(wants.begin(), wants.end(), rowid,
                               [](const Want& x, int64_t v) { return x.rowid < v; });
    for (; it != wants.end() && it->rowid == rowid; ++it)
      if (works[it->work]->fid == file_id && it->ln == ln) works[it->work]->lines->accept(ln, s.col_text(3));
  });
  // Runs for each book that had unknown lines, even if every row was accepted, because settle also
  // sorts the accepted slots into the index.
  for (size_t w = 0; w < works.size(); ++w)
    if (!wanted[w].empty()) works[w]->lines->settle(wanted[w]);
}

}  // namespace search_detail

using namespace search_detail;

namespace {

// The line holding cleaned position pos: the last line whose offset is at
// most pos.
int64_t line_of(const LineOffsets& offs, int64_t pos) { return offs.line_of(pos); }

}  // namespace

std::vector<Span> _clean_span_to_lines(Connection& conn, int64_t fid, int64_t clean_len,
                                       const std::vector<int32_t>& offsets, int64_t i, int64_t j,
                                       const CharMap& cmap, LineCache* line_cache) {
  BookLines lines(conn, fid);
  // Cache entries without text are not passed on, so those rows are asked for again.
  if (line_cache)
    for (const auto& [ln, text] : *line_cache)
      if (text) lines.remember(ln, *text);
  const LineOffsets offs(offsets);
  std::vector<Span> spans = spans_of_range(lines, offs, clean_len, i, j, cmap);
  if (line_cache) {
    int64_t s = std::max<int64_t>(0, line_of(offs, i));
    int64_t e = line_of(offs, j - 1);
    // Stores every line from s to e, including those that gave no span, as a copy that outlives
    // the local BookLines; a missing row is stored as an empty optional.
    for (int64_t ln = s; ln <= e; ++ln) {
      std::optional<std::string_view> text = lines.get(ln);
      (*line_cache)[ln] = text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
    }
  }
  return spans;
}

// For "ab, cd" with 1 and 2, character 1 is b at position 1 and character 2 is c at position 4,
// giving {1, 5}.
std::pair<int64_t, int64_t> _get_orig_range_from_clean_index(std::u32string_view norm_text, int64_t clean_start,
                                                             int64_t clean_end) {
  int64_t start = 0, end = -1, word = 0;
  bool found_start = false;
  for (size_t pos = 0; pos < norm_text.size(); ++pos) {
    if (!is_word_char(norm_text[pos])) continue;
    // The start is tested before the end so that equal numbers work, as the end test leaves the
    // loop.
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
  // A start past the last word character falls back to 0, and an end past it to the length of the
  // text.
  if (!found_start) start = 0;
  if (end < 0) end = static_cast<int64_t>(norm_text.size());
  return {start, end};
}

}  // namespace quillora
