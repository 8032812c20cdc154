// The window algorithms of proximity search, over occurrences already
// found, and the work on the pair filters' segment masks that tells where
// anchor occurrences can lie; both run once per book. Also the window
// search's test entry points declared at the end of proximity_window.h.
#include "search/proximity_window.h"

#include <deque>
#include <limits>

#include "util/thread_object.h"

namespace quillora {

namespace search_detail {

namespace {

struct Event {
  int64_t start, end;
  size_t term;
  size_t rank;  // order of the term's list: the anchor's first, then typed order
};

// The segments where an occurrence of the anchor term k can be part of a
// window: marked for the anchor, and within reach (max_span characters) of
// a marked segment of every other term.
void anchor_segments(const std::vector<SegMask>& masks, size_t k, int64_t max_span, SegMask& out) {
  constexpr int64_t S = CleanEntry::PAIR_SEGMENT;
  const int64_t reach = (max_span + S - 1) / S;
  const size_t nw = masks[k].size();
  struct NearTag;
  SegMask& near = thread_object<SegMask, NearTag>();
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

}  // namespace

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

Window unordered_window(const std::vector<std::vector<int64_t>>& occ, const std::vector<int64_t>& len, size_t k,
                        int64_t max_span) {
  const size_t nt = occ.size();
  int64_t floor_len = *std::max_element(len.begin(), len.end());
  std::vector<size_t> order{k};
  for (size_t t = 0; t < nt; ++t)
    if (t != k) order.push_back(t);

  // Where the last occurrence of any term ends.
  int64_t last_end = 0;
  for (size_t t = 0; t < nt; ++t)
    if (!occ[t].empty()) last_end = std::max(last_end, occ[t].back() + len[t]);

  Window best;
  int64_t best_len = 0;
  std::vector<Event> events;
  std::vector<int> count(nt);
  std::deque<size_t> max_end;  // indexes of events l..r with decreasing ends
  // The events around one anchor occurrence are those around the one
  // before, less some on the left, plus those that end after its hi. A
  // window made only of events the previous sweep saw was found there too,
  // with the same events from l to r, so it cannot be strictly shorter than
  // the best; only windows with a new event can, and those shorter than the
  // best (or at most max_span long) start after that hi less their length.
  // Only such events are swept: the same windows are found in the same
  // order, and the work no longer grows with max_span times the anchor's
  // occurrences (a span of millions over a book of one long line once took
  // minutes).
  bool first = true;
  int64_t hi_before = 0;
  for (int64_t a : occ[k]) {
    int64_t lo = std::max<int64_t>(0, a - max_span), hi = a + max_span + 1;
    if (!first) {
      if (hi_before >= last_end) break;  // no event ends after hi_before: nothing new for any later anchor
      const int64_t longest = best ? best_len - 1 : max_span;
      lo = std::max(lo, hi_before - longest);
    }
    first = false;
    hi_before = hi;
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

bool trial_anchor(const std::vector<SegMask>& masks, const std::vector<int64_t>& len, int64_t n, int64_t max_span,
                  TrialAnchor& out) {
  struct PartsTag;
  struct FewestTag;
  AnchorParts& parts = thread_object<AnchorParts, PartsTag>();
  AnchorParts& fewest_parts = thread_object<AnchorParts, FewestTag>();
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

}  // namespace search_detail

using namespace search_detail;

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

}  // namespace quillora
