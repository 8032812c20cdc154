// The pair filters of the cached texts: Bloom filters of every text's
// adjacent character pairs, which let a search pass over the texts, and the
// stretches of a text, that cannot hold a term.
//
// Every entry (clean_entry.h) has two: one for the whole text, and one kept
// apart for each segment of PAIR_SEGMENT characters. A pair is keyed by the
// two characters' codes in a text held as codes and by their code points in
// a text held as code points, so a term's probes are worked out once for
// each form. This file fills the filters of a new entry and answers, for a
// term, in which segments of a text an occurrence may begin (what
// CleanEntry::start_segments and CleanEntry::prefetch_filters ask). It works
// on the filters' words alone and knows nothing of the entry around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quillora {

// Characters of a text in each segment of its pair filter (the last segment
// may hold fewer).
inline constexpr int64_t PAIR_SEGMENT = 512;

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

// Fills both filters of a text of n elements (its codes, or its code points
// when wide): book_pairs the whole text's, pair_bits the segments', pair k
// going to segment k / PAIR_SEGMENT. T is Code or char32_t.
template <typename T>
void fill_pairs(std::vector<uint64_t>& book_pairs, std::vector<uint64_t>& pair_bits, const T* t, int64_t n);

// The segments of the text of `length` characters, held wide or as codes,
// whose filters are book_pairs and pair_bits, in which an occurrence of
// term may begin: sets bit j of mask (bit j % 64 of word j / 64) for each,
// clears the others (and the bits past the last segment), and answers
// whether any is set. Without a filter, or for a term of one character,
// every segment is set.
bool pair_start_segments(const std::vector<uint64_t>& book_pairs, const std::vector<uint64_t>& pair_bits,
                         int64_t length, bool wide, const TermFilter& term, std::vector<uint64_t>& mask);

// Asks the processor to fetch the filter words that pair_start_segments
// reads first for term.
void prefetch_pair_filters(const std::vector<uint64_t>& book_pairs, const std::vector<uint64_t>& pair_bits,
                           int64_t length, bool wide, const TermFilter& term);

}  // namespace quillora
