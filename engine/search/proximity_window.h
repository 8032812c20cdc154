// The window search of proximity queries: the best window of a text (the
// shortest stretch of at most max_span characters that holds every term,
// in typed order or in any order), found around the occurrences of one
// anchor term, the term with the fewest occurrences; and the work on the
// pair filters' segment masks that narrows where anchor occurrences are
// looked for (anchor parts, the trial anchor).
//
// The templates that scan a text (anchor_of, window_around, best_window)
// are here, so that their scans are compiled into the search that calls
// them; the window algorithms over occurrences already found and the work
// on segment masks, done once per book, are in proximity_window.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cleaned/clean_cache.h"
#include "search/scan.h"
#include "util/thread_object.h"

namespace quillora::search_detail {

constexpr int ANCHOR_COUNT_CAP = 16;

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
                      int64_t max_span);
// The same with the terms in any order.
Window unordered_window(const std::vector<std::vector<int64_t>>& occ, const std::vector<int64_t>& len, size_t k,
                        int64_t max_span);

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

void anchor_parts(const std::vector<SegMask>& masks, size_t k, int64_t max_span, AnchorParts& out);

// The stretches of a text of n characters that hold every occurrence of a
// term of m characters beginning where the parts allow.
void parts_stretches(const AnchorParts& p, int64_t max_span, int64_t n, int64_t m, Ranges& out);

// The best window around the given occurrences of the anchor term k (every
// occurrence that a window can hold), collecting the other terms' only
// where a window around one of them can use them (wholly inside max_span
// of it on either side), which is all the window searches and the spans of
// the window ever look at.
template <typename T>
Window window_around(const T* s, int64_t n, const Terms<T>& terms, const std::vector<int64_t>& len, size_t k,
                     int64_t max_span, bool ordered, std::vector<std::vector<int64_t>>& occ) {
  if (occ[k].empty()) return std::nullopt;
  struct AroundTag;
  Ranges& around = thread_object<Ranges, AroundTag>();  // merged [lo, hi) around the anchor occurrences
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
                  TrialAnchor& out);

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

  TrialAnchor& own = thread_object<TrialAnchor>();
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
  struct TrialTag;
  auto& trial = thread_object<std::vector<std::vector<int64_t>>, TrialTag>();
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
  struct PartsTag;
  struct StretchesTag;
  AnchorParts& parts = thread_object<AnchorParts, PartsTag>();
  Ranges& stretches = thread_object<Ranges, StretchesTag>();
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

}  // namespace quillora::search_detail

namespace quillora {

// The window search over one text (code points), for the tests: ordered
// false is the any-order search. Returns (start, end), end exclusive, of the
// best window.
std::optional<std::pair<int64_t, int64_t>> _proximity_window(std::u32string_view text,
                                                             const std::vector<std::u32string>& terms,
                                                             int max_span, bool ordered);
// (index of the anchor term, its occurrence count stopped at 16).
std::pair<size_t, int> _anchor_index(std::u32string_view text, const std::vector<std::u32string>& terms);

}  // namespace quillora
