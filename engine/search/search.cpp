// Content search: query cleaning, the choice of path, and the phrase and
// proximity searches: what each scans in a book and how its matches become
// records.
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
//
// The parts, each in its own file: candidates.h (which books a search
// scans, full and light mode), search_driver.h (going through them a block
// at a time, on the helper threads of search_pool.h too, with their texts
// read by record_group.h), scan.h (finding a term in a text),
// proximity_window.h (the best window of a proximity search) and
// line_map.h (from matches to stored lines and spans).
#include "quillora/search.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "cleaned/clean_cache.h"
#include "grams/gram_index.h"
#include "quillora/utf8.h"
#include "search/candidates.h"
#include "search/prewarm.h"
#include "search/proximity_window.h"
#include "search/scan.h"
#include "search/search_driver.h"
#include "text/unicode.h"
#include "util/thread_object.h"
#include "varmap/variant_map.h"

namespace quillora {

using namespace search_detail;

namespace {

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
    struct Scratch {
      SegMask mask;
      Ranges ranges;
    };
    auto& [mask, ranges] = thread_object<Scratch>();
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
    return thread_object<std::array<Scouted, SLOTS>>();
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
    Scouted& own = thread_object<Scouted>();
    Scouted* sc = w.slot < SLOTS && scouted()[w.slot].done ? &scouted()[w.slot] : nullptr;
    if (sc)
      sc->done = false;
    else
      look(e, *(sc = &own));
    if (!sc->possible) return false;
    struct RangesTag;
    std::vector<Ranges>& ranges = thread_object<std::vector<Ranges>, RangesTag>();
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
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (size_t t = 0; t < w.term_occ.size(); ++t) {
      const auto& occ = w.term_occ[t];
      for (auto it = std::lower_bound(occ.begin(), occ.end(), w.ws); it != occ.end() && *it + w.term_len[t] <= w.we;
           ++it) {
        ranges.emplace_back(*it, *it + w.term_len[t]);
      }
    }
    std::vector<Span> spans = spans_of_ranges(*w.lines, e.offsets, e.length, std::move(ranges), st.cmap);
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
  std::u32string q = utf8::to_u32(utf8::well_formed(query));
  q.erase(std::remove_if(q.begin(), q.end(), [](char32_t c) { return is_space(c); }), q.end());
  return clean_u32(cmap, q, std::max(0, max_term_len));
}

std::vector<std::u32string> clean_proximity_terms(const CharMap& cmap, std::string_view query, int max_term_len) {
  std::u32string q = utf8::to_u32(utf8::well_formed(query));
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

}  // namespace quillora
