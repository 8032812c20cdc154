// Scanning a cleaned text for a term: the vector loops that find its
// occurrences (eight starting positions at a time with SSE2, sixteen where
// the processor has AVX2), counting them up to a cap, the stretches of a
// text that the pair filters' segment masks leave to scan, and the coding
// of query terms into the element type of the text they are searched in.
//
// Everything that runs per position of a text is a template or an inline
// function here, so that it is compiled into the searches that call it
// (the phrase visit, the window search) and never costs a call per
// character.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define QUILLORA_SSE2 1
#endif

#include "cleaned/clean_cache.h"
#include "util/cpu.h"

namespace quillora::search_detail {

#if defined(QUILLORA_SSE2) && defined(QUILLORA_X86_TARGETS)
#define QUILLORA_AVX2 1

// 16 starting positions at a time; only called where the processor has AVX2.
__attribute__((target("avx2"))) inline int64_t find16_avx2(const uint16_t* s, int64_t last_start,
                                                           const uint16_t* p, int64_t m, int64_t& i) {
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
void marked_ranges(const SegMask& mask, int64_t n, int64_t m, Ranges& out);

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

}  // namespace quillora::search_detail
