// The pair filters: their layout, how they are filled, and how a term is
// tested against them.
#include "cleaned/pair_filter.h"

#include <algorithm>

#include "cleaned/char_codes.h"
#include "util/cpu.h"
#include "util/thread_object.h"

namespace quillora {

namespace {

// Both pair filters are split into 64-bit words; a pair sets three bits of
// one word, chosen by its hash, so that a test reads one word. The filter of
// the whole text has BOOK_BITS_PER_CHAR bits for each character. Each
// segment's has SEGMENT_WORDS words (the last segment's too), stored
// interleaved: word w of segment j at w * segments + j, so that testing a
// pair in every segment reads one run of consecutive words. Four bits a
// character in the segments' filters keep the text that proximity searches
// scan for nothing about a third lower than three would, within the memory
// that searching may hold (3 bytes a character).
constexpr int64_t SEGMENT = PAIR_SEGMENT;
constexpr int64_t BOOK_BITS_PER_CHAR = 2;
constexpr int64_t SEGMENT_BITS_PER_CHAR = 4;
constexpr int64_t SEGMENT_WORDS = SEGMENT * SEGMENT_BITS_PER_CHAR / 64;

int64_t words_for(int64_t chars, int64_t bits_per_char) {
  return std::max<int64_t>(1, (chars * bits_per_char + 63) / 64);
}

// Pairs are keyed by the two characters' codes in a narrow text and by
// their code points in a wide one.
inline uint64_t mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ull;
  return h ^ (h >> 33);
}

inline PairProbe probe_of(uint64_t h) {
  return {static_cast<uint32_t>(h >> 32),
          (uint64_t{1} << (h & 63)) | (uint64_t{1} << ((h >> 6) & 63)) | (uint64_t{1} << ((h >> 12) & 63))};
}

// The probes of a pair into the whole text's filter and into a segment's.
inline std::pair<PairProbe, PairProbe> probes_of(uint64_t a, uint64_t b) {
  const uint64_t h = mix((a << 21) ^ b);
  return {probe_of(mix(h ^ 0x5851F42D4C957F2Dull)), probe_of(h)};
}

inline size_t word_index(uint32_t w, int64_t words) {
  return static_cast<size_t>((static_cast<uint64_t>(w) * static_cast<uint64_t>(words)) >> 32);
}

}  // namespace

template <typename T>
void fill_pairs(std::vector<uint64_t>& book_pairs, std::vector<uint64_t>& pair_bits, const T* t, int64_t n) {
  const int64_t nseg = std::max<int64_t>(1, (n + SEGMENT - 1) / SEGMENT);
  const int64_t book_words = words_for(n, BOOK_BITS_PER_CHAR);
  book_pairs.assign(static_cast<size_t>(book_words), 0);
  pair_bits.assign(static_cast<size_t>(nseg * SEGMENT_WORDS), 0);
  uint64_t* book = book_pairs.data();
  for (int64_t j = 0; j < nseg; ++j) {
    uint64_t* seg = pair_bits.data() + j;
    const int64_t end = std::min(n - 1, (j + 1) * SEGMENT);
    for (int64_t k = j * SEGMENT; k < end; ++k) {
      auto [pb, ps] = probes_of(t[k], t[k + 1]);
      book[word_index(pb.word, book_words)] |= pb.bits;
      seg[word_index(ps.word, SEGMENT_WORDS) * nseg] |= ps.bits;
    }
  }
}

template void fill_pairs<Code>(std::vector<uint64_t>&, std::vector<uint64_t>&, const Code* t, int64_t n);
template void fill_pairs<char32_t>(std::vector<uint64_t>&, std::vector<uint64_t>&, const char32_t* t, int64_t n);

namespace {

// Sets the first n bits of a mask of whole words, clearing the rest.
void set_first(std::vector<uint64_t>& mask, size_t n) {
  mask.assign((n + 63) / 64, ~uint64_t{0});
  if (n % 64) mask.back() = (uint64_t{1} << (n % 64)) - 1;
}

#ifdef QUILLORA_X86_TARGETS
// Four segments' words at a time.
__attribute__((target("avx2"))) void holding_avx2(const uint64_t* w, size_t ns, uint64_t bits, uint64_t* out) {
  const __m256i b = _mm256_set1_epi64x(static_cast<long long>(bits));
  size_t j = 0;
  for (; j + 4 <= ns; j += 4) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j));
    __m256i all = _mm256_cmpeq_epi64(_mm256_and_si256(v, b), b);
    out[j >> 6] |= static_cast<uint64_t>(_mm256_movemask_pd(_mm256_castsi256_pd(all))) << (j & 63);
  }
  for (; j < ns; ++j) out[j >> 6] |= static_cast<uint64_t>((w[j] & bits) == bits) << (j & 63);
}
#endif

// Sets bit j of out (cleared first) for every segment j whose words hold the
// probe's bits.
void holding(const uint64_t* w, size_t ns, const PairProbe& p, std::vector<uint64_t>& out) {
  out.assign((ns + 63) / 64, 0);
#ifdef QUILLORA_X86_TARGETS
  if (cpu_has_avx2()) return holding_avx2(w, ns, p.bits, out.data());
#endif
  for (size_t j = 0; j < ns; ++j) out[j >> 6] |= static_cast<uint64_t>((w[j] & p.bits) == p.bits) << (j & 63);
}

}  // namespace

TermFilter term_filter(std::u32string_view term) {
  TermFilter f;
  f.length = static_cast<int64_t>(term.size());
  std::vector<std::pair<PairProbe, PairProbe>> narrow;
  bool coded = true;
  for (size_t i = 0; i + 1 < term.size(); ++i) {
    f.wide.push_back(probes_of(term[i], term[i + 1]));
    const Code a = find_code(term[i]), b = find_code(term[i + 1]);
    if (a == NO_CODE || b == NO_CODE) coded = false;
    if (coded) narrow.push_back(probes_of(a, b));
  }
  if (coded) f.narrow = std::move(narrow);
  return f;
}

namespace {

// The term's probes for a text of this form; nothing when a narrow text
// cannot hold it (a character without a code).
const std::vector<std::pair<PairProbe, PairProbe>>* probes_for(bool wide, const TermFilter& term) {
  if (wide) return &term.wide;
  return term.narrow ? &*term.narrow : nullptr;
}

// Segments of a text of `length` characters (at least one).
size_t segments_of(int64_t length) {
  return static_cast<size_t>(std::max<int64_t>(1, (length + SEGMENT - 1) / SEGMENT));
}

}  // namespace

void prefetch_pair_filters(const std::vector<uint64_t>& book_pairs, const std::vector<uint64_t>& pair_bits,
                           int64_t length, bool wide, const TermFilter& term) {
  if (term.length < 2 || pair_bits.empty()) return;
  const auto* found = probes_for(wide, term);
  if (!found) return;
  const auto& probes = *found;
  // The whole text's word of the first pair, and the run of segment words
  // of the first two (all of them are tested when the word passes).
  const size_t ns = segments_of(length);
  __builtin_prefetch(book_pairs.data() + word_index(probes[0].first.word, static_cast<int64_t>(book_pairs.size())));
  for (size_t i = 0; i < std::min<size_t>(2, probes.size()); ++i) {
    const char* run = reinterpret_cast<const char*>(pair_bits.data() + word_index(probes[i].second.word, SEGMENT_WORDS) * ns);
    for (size_t b = 0; b < ns * sizeof(uint64_t); b += 64) __builtin_prefetch(run + b);
  }
}

bool pair_start_segments(const std::vector<uint64_t>& book_pairs, const std::vector<uint64_t>& pair_bits,
                         int64_t length, bool wide, const TermFilter& term, std::vector<uint64_t>& mask) {
  const size_t ns = segments_of(length);
  const int64_t m = term.length;
  if (m > length) {
    mask.assign((ns + 63) / 64, 0);
    return false;
  }
  if (m < 2 || pair_bits.empty()) {
    set_first(mask, ns);
    return true;
  }
  const auto* found = probes_for(wide, term);
  if (!found) {  // a narrow text holds coded characters only
    mask.assign((ns + 63) / 64, 0);
    return false;
  }
  const auto& probes = *found;
  // Every pair must pass the whole text's filter. An occurrence beginning
  // in segment j has its first pair there and each later one (up to SEGMENT
  // of them) in segment j or j + 1.
  const int64_t book_words = static_cast<int64_t>(book_pairs.size());
  for (const auto& [pb, ps] : probes) {
    if ((book_pairs[word_index(pb.word, book_words)] & pb.bits) != pb.bits) {
      mask.assign((ns + 63) / 64, 0);
      return false;
    }
  }
  auto words_of = [&](const PairProbe& p) { return pair_bits.data() + word_index(p.word, SEGMENT_WORDS) * ns; };
  holding(words_of(probes[0].second), ns, probes[0].second, mask);
  struct LaterTag;
  std::vector<uint64_t>& later = thread_object<std::vector<uint64_t>, LaterTag>();
  const size_t used = std::min(probes.size(), static_cast<size_t>(SEGMENT));
  for (size_t i = 1; i < used; ++i) {
    holding(words_of(probes[i].second), ns, probes[i].second, later);
    for (size_t x = 0; x < mask.size(); ++x) {
      const uint64_t next = x + 1 < mask.size() ? later[x + 1] << 63 : 0;  // segment j + 1 seen from j
      mask[x] &= later[x] | (later[x] >> 1) | next;
    }
  }
  bool any = false;
  for (uint64_t x : mask) any |= x != 0;
  return any;
}

}  // namespace quillora
