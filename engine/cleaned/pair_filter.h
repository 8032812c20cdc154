// The pair filters of the cached texts: Bloom filters of every text's
// adjacent character pairs, which let a search pass over the texts, and the
// stretches of a text, that cannot hold a term.
//
// Every entry (clean_entry.h) has two: one for the whole text, and one kept
// apart for each segment of CleanEntry::PAIR_SEGMENT characters. A pair is
// keyed by the two characters' codes in a text held as codes and by their
// code points in a text held as code points, so a term's probes are worked
// out once for each form. This file fills the filters of a new entry and
// answers, for a term, in which segments of a text an occurrence may begin
// (CleanEntry::start_segments, CleanEntry::prefetch_filters).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

struct CleanEntry;

// A probe into a pair filter: the word (scaled to the filter's word count)
// and the three bits a pair sets in it.
struct PairProbe {
  uint32_t word;
  uint64_t bits;
};

// A term's probes into the pair filters, worked out once for a search
// rather than once for every text: for each adjacent pair, its probe into
// the whole text's filter and into a segment's, keyed by codes for texts
// held as codes (none when a character has no code: no such text holds the
// term) and by code points for texts held as code points.
struct TermFilter {
  int64_t length = 0;
  std::optional<std::vector<std::pair<PairProbe, PairProbe>>> narrow;
  std::vector<std::pair<PairProbe, PairProbe>> wide;
};
TermFilter term_filter(std::u32string_view term);

// Fills both filters of the entry's text of n elements (its codes, or its
// code points when wide), pair k going to segment k / PAIR_SEGMENT. T is
// Code or char32_t.
template <typename T>
void fill_pairs(CleanEntry& e, const T* t, int64_t n);

}  // namespace quillora
