// Process-wide clean cache, character-set map and prewarm.
//
// Locking: CACHE_LOCK guards the clean cache (entries, insertion order, size,
// the remembered record count); it is never held while the database is read
// or a text is unpacked. CHARS_LOCK guards loading and clearing the
// character-set map, which is replaced whole and never changed in place.
// CODE_LOCK guards the assignment of character codes.
#include "clean_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <type_traits>
#include <chrono>
#include <deque>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "clean.h"
#include "cpu.h"
#include "db.h"
#include "error.h"
#include "grams.h"
#include "utf8.h"

namespace quillora {

std::atomic<bool> LIGHT{false};
std::atomic<bool> SEARCHING{false};

// ---------------------------------------------------------------------------
// Character codes

namespace {

constexpr size_t MAX_CODES = 0xFFFF;  // codes 0 .. 0xFFFE; 0xFFFF means none

// CODE_OF[cp] is the code plus one, 0 while cp has none. Reads need no lock.
std::atomic<uint16_t> CODE_OF[0x110000];
char32_t CHAR_OF[MAX_CODES];
std::atomic<size_t> CODE_COUNT{0};
std::mutex CODE_LOCK;

}  // namespace

Code find_code(char32_t cp) {
  if (cp > 0x10FFFF) return NO_CODE;
  uint16_t v = CODE_OF[cp].load(std::memory_order_acquire);
  return v ? static_cast<Code>(v - 1) : NO_CODE;
}

Code char_code(char32_t cp) {
  Code c = find_code(cp);
  if (c != NO_CODE || cp > 0x10FFFF) return c;
  std::lock_guard<std::mutex> lock(CODE_LOCK);
  uint16_t v = CODE_OF[cp].load(std::memory_order_relaxed);
  if (v) return static_cast<Code>(v - 1);
  size_t n = CODE_COUNT.load(std::memory_order_relaxed);
  if (n >= MAX_CODES) return NO_CODE;
  CHAR_OF[n] = cp;
  CODE_COUNT.store(n + 1, std::memory_order_relaxed);
  CODE_OF[cp].store(static_cast<uint16_t>(n + 1), std::memory_order_release);
  return static_cast<Code>(n);
}

char32_t code_char(Code code) { return CHAR_OF[code]; }

// ---------------------------------------------------------------------------
// Line offsets and character sets

LineOffsets::LineOffsets(const std::vector<int32_t>& offsets) : n_(offsets.size()) {
  int64_t widest = 0;
  for (size_t k = 1; k < n_; ++k) {
    int64_t d = static_cast<int64_t>(offsets[k]) - offsets[k - 1];
    if (d < 0 || d > 0xFFFF) {
      plain_ = offsets;
      return;
    }
    widest = std::max(widest, d);
  }
  marks_.reserve((n_ + BLOCK - 1) / BLOCK);
  for (size_t k = 0; k < n_; k += BLOCK) marks_.push_back(offsets[k]);
  auto fill = [&](auto& deltas) {
    deltas.resize(n_);
    for (size_t k = 1; k < n_; ++k)
      deltas[k] = static_cast<typename std::decay_t<decltype(deltas)>::value_type>(offsets[k] - offsets[k - 1]);
  };
  if (widest <= 0xFF)
    fill(deltas8_);
  else
    fill(deltas16_);
}

template <typename D>
int64_t LineOffsets::at_in(const std::vector<D>& deltas, size_t k) const {
  size_t b = k / BLOCK;
  int64_t v = marks_[b];
  for (size_t q = b * BLOCK + 1; q <= k; ++q) v += deltas[q];
  return v;
}

int64_t LineOffsets::at(size_t k) const {
  if (!plain_.empty() || n_ == 0) return plain_[k];
  return deltas8_.empty() ? at_in(deltas16_, k) : at_in(deltas8_, k);
}

template <typename D>
int64_t LineOffsets::line_in(const std::vector<D>& deltas, int64_t pos) const {
  auto it = std::upper_bound(marks_.begin(), marks_.end(), pos);
  if (it == marks_.begin()) return -1;
  size_t b = static_cast<size_t>(it - marks_.begin()) - 1;
  size_t k = b * BLOCK;
  int64_t v = marks_[b];
  const size_t end = std::min(n_, (b + 1) * BLOCK);
  while (k + 1 < end && v + deltas[k + 1] <= pos) v += deltas[++k];
  return static_cast<int64_t>(k);
}

int64_t LineOffsets::line_of(int64_t pos) const {
  if (n_ == 0) return -1;
  if (!plain_.empty()) {
    auto it = std::upper_bound(plain_.begin(), plain_.end(), pos);
    return static_cast<int64_t>(it - plain_.begin()) - 1;
  }
  return deltas8_.empty() ? line_in(deltas16_, pos) : line_in(deltas8_, pos);
}

int64_t LineOffsets::bytes() const {
  return static_cast<int64_t>(plain_.capacity() * 4 + marks_.capacity() * 4 + deltas8_.capacity() +
                              deltas16_.capacity() * 2);
}

std::vector<uint32_t> CharsMap::candidates(const std::vector<char32_t>& chars) const {
  std::vector<const Row*> need;
  bool absent = false;
  for (char32_t c : chars) {
    auto it = rows.find(c);
    if (it == rows.end()) {
      absent = true;  // no known set holds it
      break;
    }
    need.push_back(&it->second);
  }
  std::vector<uint32_t> found;
  if (!absent) {
    if (need.empty()) {
      found.resize(ids.size());
      for (uint32_t p = 0; p < found.size(); ++p) found[p] = p;
    } else {
      std::sort(need.begin(), need.end(), [](const Row* a, const Row* b) { return a->count < b->count; });
      const Row& first = *need[0];
      if (first.dense) {
        for (size_t w = 0; w < words_per_row; ++w)
          for (uint64_t word = bits[first.start + w]; word; word &= word - 1)
            found.push_back(static_cast<uint32_t>(w * 64 + static_cast<size_t>(__builtin_ctzll(word))));
      } else {
        found.assign(lists.begin() + static_cast<long>(first.start),
                     lists.begin() + static_cast<long>(first.start + first.count));
      }
      for (size_t r = 1; r < need.size() && !found.empty(); ++r) {
        const Row& row = *need[r];
        auto holds = [&](uint32_t p) {
          if (row.dense) return (bits[row.start + p / 64] >> (p % 64) & 1) != 0;
          auto b = lists.begin() + static_cast<long>(row.start);
          return std::binary_search(b, b + row.count, p);
        };
        found.erase(std::remove_if(found.begin(), found.end(), [&](uint32_t p) { return !holds(p); }), found.end());
      }
    }
  }
  std::vector<uint32_t> out;
  out.reserve(found.size() + unknown.size());
  std::merge(found.begin(), found.end(), unknown.begin(), unknown.end(), std::back_inserter(out));
  return out;
}

int64_t CharsMap::bytes() const {
  return static_cast<int64_t>(ids.capacity() * 8 + unknown.capacity() * 4 + bits.capacity() * 8 +
                              lists.capacity() * 4 + rows.size() * (sizeof(Row) + sizeof(char32_t) + 2 * sizeof(void*)) +
                              rows.bucket_count() * sizeof(void*));
}

// ---------------------------------------------------------------------------
// Entries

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
constexpr int64_t SEGMENT = CleanEntry::PAIR_SEGMENT;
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

// Fills both filters of a text of n elements, pair k going to segment
// k / SEGMENT.
template <typename T>
void fill_pairs(CleanEntry& e, const T* t, int64_t n) {
  const int64_t nseg = std::max<int64_t>(1, (n + SEGMENT - 1) / SEGMENT);
  const int64_t book_words = words_for(n, BOOK_BITS_PER_CHAR);
  e.book_pairs.assign(static_cast<size_t>(book_words), 0);
  e.pair_bits.assign(static_cast<size_t>(nseg * SEGMENT_WORDS), 0);
  uint64_t* book = e.book_pairs.data();
  for (int64_t j = 0; j < nseg; ++j) {
    uint64_t* seg = e.pair_bits.data() + j;
    const int64_t end = std::min(n - 1, (j + 1) * SEGMENT);
    for (int64_t k = j * SEGMENT; k < end; ++k) {
      auto [pb, ps] = probes_of(t[k], t[k + 1]);
      book[word_index(pb.word, book_words)] |= pb.bits;
      seg[word_index(ps.word, SEGMENT_WORDS) * nseg] |= ps.bits;
    }
  }
}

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
const std::vector<std::pair<PairProbe, PairProbe>>* probes_for(const CleanEntry& e, const TermFilter& term) {
  if (e.is_wide) return &term.wide;
  return term.narrow ? &*term.narrow : nullptr;
}

}  // namespace

void CleanEntry::prefetch_filters(const TermFilter& term) const {
  if (term.length < 2 || pair_bits.empty()) return;
  const auto* found = probes_for(*this, term);
  if (!found) return;
  const auto& probes = *found;
  // The whole text's word of the first pair, and the run of segment words
  // of the first two (all of them are tested when the word passes).
  const size_t ns = static_cast<size_t>(segments());
  __builtin_prefetch(book_pairs.data() + word_index(probes[0].first.word, static_cast<int64_t>(book_pairs.size())));
  for (size_t i = 0; i < std::min<size_t>(2, probes.size()); ++i) {
    const char* run = reinterpret_cast<const char*>(pair_bits.data() + word_index(probes[i].second.word, SEGMENT_WORDS) * ns);
    for (size_t b = 0; b < ns * sizeof(uint64_t); b += 64) __builtin_prefetch(run + b);
  }
}

bool CleanEntry::start_segments(const TermFilter& term, std::vector<uint64_t>& mask) const {
  const size_t ns = static_cast<size_t>(segments());
  const int64_t m = term.length;
  if (m > length) {
    mask.assign((ns + 63) / 64, 0);
    return false;
  }
  if (m < 2 || pair_bits.empty()) {
    set_first(mask, ns);
    return true;
  }
  const auto* found = probes_for(*this, term);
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
  thread_local std::vector<uint64_t> later;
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

std::u32string CleanEntry::to_u32() const {
  if (is_wide) return wide;
  std::u32string out(text.size(), U'\0');
  for (size_t i = 0; i < text.size(); ++i) out[i] = code_char(text[i]);
  return out;
}

namespace {

[[noreturn]] void damaged_text() { throw Error("净文本记录已损坏：不是有效的 UTF-8"); }

#ifdef QUILLORA_X86_TARGETS
// Code points in s[0..n): bytes that are not continuation bytes (0x80..0xBF,
// -128..-65 as signed bytes).
__attribute__((target("avx2,popcnt"))) size_t count_code_points_avx2(const unsigned char* s, size_t n) {
  const __m256i last_continuation = _mm256_set1_epi8(static_cast<char>(0xBF));
  size_t count = 0, k = 0;
  for (; k + 32 <= n; k += 32) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + k));
    count += static_cast<size_t>(__builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(v, last_continuation)))));
  }
  for (; k < n; ++k) count += (s[k] & 0xC0) != 0x80;
  return count;
}

// Decodes eight three-byte characters at a time (nearly every character of
// a cleaned text) from s[i..n) into out, as long as the next 24 bytes are
// eight sound three-byte forms whose characters all have codes; returns the
// codes written and leaves i at the first character it did not take. The
// codes are gathered straight from CODE_OF: an aligned 16-bit load is never
// torn, and a code being given out meanwhile reads as none (0), which sends
// those characters to the careful path.
__attribute__((target("avx2"))) size_t decode_run_avx2(const unsigned char* s, size_t n, size_t& i, Code* out) {
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  //
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m256i form_mask = _mm256_set1_epi32(0x00C0C0F0), form = _mm256_set1_epi32(0x008080E0);
  const __m256i low4 = _mm256_set1_epi32(0x0F), low6 = _mm256_set1_epi32(0x3F);
  const __m256i min3 = _mm256_set1_epi32(0x800), sur_mask = _mm256_set1_epi32(0xF800), sur = _mm256_set1_epi32(0xD800);
  const __m256i low16 = _mm256_set1_epi32(0xFFFF), one = _mm256_set1_epi32(1);
  const int* table = reinterpret_cast<const int*>(CODE_OF);
  size_t written = 0;
  while (n - i >= 28) {  // the second load reads 16 bytes from i + 12
    __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i + 12));
    // Each 32-bit lane holds one character's bytes b0 b1 b2 and a zero.
    __m256i t = _mm256_shuffle_epi8(_mm256_set_m128i(hi, lo), spread);
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_and_si256(t, form_mask), form)) != -1) break;
    __m256i cp = _mm256_or_si256(
        _mm256_or_si256(_mm256_slli_epi32(_mm256_and_si256(t, low4), 12),
                        _mm256_slli_epi32(_mm256_and_si256(_mm256_srli_epi32(t, 8), low6), 6)),
        _mm256_and_si256(_mm256_srli_epi32(t, 16), low6));
    // Overlong forms and surrogates are left to the careful path, which
    // rejects them.
    __m256i bad = _mm256_or_si256(_mm256_cmpgt_epi32(min3, cp), _mm256_cmpeq_epi32(_mm256_and_si256(cp, sur_mask), sur));
    if (!_mm256_testz_si256(bad, bad)) break;
    __m256i code = _mm256_and_si256(_mm256_i32gather_epi32(table, cp, 2), low16);
    __m256i none = _mm256_cmpeq_epi32(code, _mm256_setzero_si256());
    if (!_mm256_testz_si256(none, none)) break;
    code = _mm256_sub_epi32(code, one);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + written),
                     _mm_packus_epi32(_mm256_castsi256_si128(code), _mm256_extracti128_si256(code, 1)));
    written += 8;
    i += 24;
  }
  return written;
}
#endif

}  // namespace

CleanEntryPtr make_clean_entry(std::string_view clean_utf8, std::vector<int32_t> offsets, bool with_pairs) {
  auto e = std::make_shared<CleanEntry>();
  e->offsets = LineOffsets(offsets);
  // One pass decodes, checks and codes the text; a second short one over
  // the codes fills the pair filter (sized by the length).
  const auto* bytes = reinterpret_cast<const unsigned char*>(clean_utf8.data());
  const size_t n = clean_utf8.size();
  const bool wide_regs = cpu_has_avx2();
  // Every code point has one byte that is not a continuation byte, and
  // decoding consumes one such byte per code point: the text is sized once.
  size_t count = 0;
#ifdef QUILLORA_X86_TARGETS
  if (wide_regs) count = count_code_points_avx2(bytes, n);
#endif
  if (!wide_regs)
    for (size_t k = 0; k < n; ++k) count += (bytes[k] & 0xC0) != 0x80;
  e->text.resize(count);
  Code* out = e->text.data();
  size_t len = 0, i = 0;
  size_t careful = 0;  // characters to take one by one before the next run
  while (i < n) {
#ifdef QUILLORA_X86_TARGETS
    if (wide_regs && careful == 0) {
      len += decode_run_avx2(bytes, n, i, out + len);
      if (i >= n) break;
      careful = 8;
    }
#endif
    if (careful) --careful;
    const size_t at = i;
    const char32_t cp = utf8::next_checked(bytes, n, i, damaged_text);
    uint16_t v = CODE_OF[cp].load(std::memory_order_acquire);
    Code c = v ? static_cast<Code>(v - 1) : char_code(cp);
    if (c == NO_CODE) {
      e->is_wide = true;  // no 16-bit code left: this book keeps code points
      for (size_t k = at; k < n;) utf8::next_checked(bytes, n, k, damaged_text);  // the rest must be sound too
      break;
    }
    out[len++] = c;
  }
  if (e->is_wide) {
    CodeText().swap(e->text);
    e->wide = utf8::to_u32(clean_utf8);
    e->length = static_cast<int64_t>(e->wide.size());
  } else {
    e->length = static_cast<int64_t>(len);
  }

  if (with_pairs && e->length >= 2) {
    if (e->is_wide)
      fill_pairs(*e, e->wide.data(), e->length);
    else
      fill_pairs(*e, e->text.data(), e->length);
  }
  return e;
}

// ---------------------------------------------------------------------------
// The clean cache

namespace {

// Cached entries by book id. Ids of a library are small and dense, so they
// index a plain array, which a search over thousands of candidates walks
// far faster than hash buckets; an id past DENSE is kept in a map.
class EntryTable {
 public:
  const CleanEntryPtr* find(int64_t fid) const {
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      return k < dense_.size() && dense_[k] ? &dense_[k] : nullptr;
    }
    auto it = sparse_.find(fid);
    return it == sparse_.end() ? nullptr : &it->second;
  }
  bool count(int64_t fid) const { return find(fid) != nullptr; }
  // Asks the processor for the entry of fid (its count and first fields).
  void prefetch(int64_t fid) const {
    if (fid >= 0 && fid < DENSE && static_cast<size_t>(fid) < dense_.size())
      if (const CleanEntry* e = dense_[static_cast<size_t>(fid)].get()) {
        __builtin_prefetch(reinterpret_cast<const char*>(e) - 16);
        __builtin_prefetch(reinterpret_cast<const char*>(e) + 48);
      }
  }
  void emplace(int64_t fid, CleanEntryPtr e) {
    ++size_;
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      if (k >= dense_.size()) dense_.resize(std::max(k + 1, dense_.size() * 2));
      dense_[k] = std::move(e);
    } else {
      sparse_.emplace(fid, std::move(e));
    }
  }
  void erase(int64_t fid) {
    if (fid >= 0 && fid < DENSE) {
      const size_t k = static_cast<size_t>(fid);
      if (k < dense_.size() && dense_[k]) --size_, dense_[k].reset();
    } else {
      size_ -= sparse_.erase(fid);
    }
  }
  void clear() {
    std::vector<CleanEntryPtr>().swap(dense_);
    sparse_.clear();
    size_ = 0;
  }
  size_t size() const { return size_; }

 private:
  static constexpr int64_t DENSE = int64_t{1} << 20;
  std::vector<CleanEntryPtr> dense_;
  std::unordered_map<int64_t, CleanEntryPtr> sparse_;
  size_t size_ = 0;
};

std::mutex CACHE_LOCK;
EntryTable CLEAN_CACHE;
std::deque<int64_t> CACHE_ORDER;  // insertion order, oldest first
int64_t CLEAN_CACHE_SIZE = 0;
constexpr int64_t NO_LIMIT = std::numeric_limits<int64_t>::max();
constexpr int64_t LIMIT_32BIT = 268435456;
int64_t CLEAN_CACHE_MAX = IS_32BIT ? LIMIT_32BIT : NO_LIMIT;
std::optional<CleanState> CLEAN_COUNT;  // the records as the last validation saw them
int64_t ENTRY_BYTES = 0;  // real bytes held by cached entries
// Moves on (under CACHE_LOCK) whenever entries are dropped because the
// library changed; a character-set map made in an older generation is
// made again.
std::atomic<uint64_t> GENERATION{1};

std::mutex CHARS_LOCK;
CharsMapPtr CHARS_CACHE = std::make_shared<CharsMap>();  // read and replaced under CHARS_LOCK
// Why the last load of the character sets failed (under CHARS_LOCK): the
// map is then empty, and a search must not take that for a library
// without books.
std::exception_ptr CHARS_LOAD_ERROR;
int64_t CHARS_BYTES = 0;

int64_t entry_bytes(const CleanEntry& e) {
  return static_cast<int64_t>(e.text.capacity() * sizeof(Code) + e.wide.capacity() * sizeof(char32_t) +
                              e.offsets.bytes() + (e.book_pairs.capacity() + e.pair_bits.capacity()) * sizeof(uint64_t) +
                              sizeof(CleanEntry));
}

void clear_clean_locked() {
  GENERATION.fetch_add(1);
  CLEAN_CACHE.clear();
  CACHE_ORDER.clear();
  CLEAN_CACHE_SIZE = 0;
  ENTRY_BYTES = 0;
}

void clear_chars() {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  CHARS_CACHE = std::make_shared<CharsMap>();
  CHARS_BYTES = 0;
}

}  // namespace

uint64_t cache_generation() { return GENERATION.load(); }

void _cache_put(int64_t fid, CleanEntryPtr entry) { _cache_put(fid, std::move(entry), GENERATION.load()); }

void _cache_put(int64_t fid, CleanEntryPtr entry, uint64_t read_in_generation) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  if (read_in_generation != GENERATION.load()) return;  // read before the library changed
  if (CLEAN_CACHE.count(fid)) return;
  const int64_t cost = entry->cost();
  while (CLEAN_CACHE_SIZE + cost > CLEAN_CACHE_MAX && !CACHE_ORDER.empty()) {
    const int64_t oldest = CACHE_ORDER.front();
    CACHE_ORDER.pop_front();
    const CleanEntryPtr* it = CLEAN_CACHE.find(oldest);
    CLEAN_CACHE_SIZE -= (*it)->cost();
    ENTRY_BYTES -= entry_bytes(**it);
    CLEAN_CACHE.erase(oldest);
  }
  if (CLEAN_CACHE_SIZE + cost <= CLEAN_CACHE_MAX) {
    CLEAN_CACHE.emplace(fid, entry);
    CACHE_ORDER.push_back(fid);
    CLEAN_CACHE_SIZE += cost;
    ENTRY_BYTES += entry_bytes(*entry);
  }
}

CleanEntryPtr cache_lookup(int64_t fid) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  const CleanEntryPtr* it = CLEAN_CACHE.find(fid);
  return it ? *it : nullptr;
}

void cache_lookup_many(const int64_t* ids, size_t n, CleanEntryPtr* out) {
  // Taking a share of an entry writes to its count, which is rarely in
  // cache in a large library: the entries a few ids ahead are asked for
  // while one is taken.
  constexpr size_t AHEAD = 8;
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  for (size_t k = 0; k < std::min(n, AHEAD); ++k) CLEAN_CACHE.prefetch(ids[k]);
  for (size_t k = 0; k < n; ++k) {
    if (k + AHEAD < n) CLEAN_CACHE.prefetch(ids[k + AHEAD]);
    const CleanEntryPtr* it = CLEAN_CACHE.find(ids[k]);
    out[k] = it ? *it : nullptr;
  }
}

bool cache_contains(int64_t fid) {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE.count(fid) != 0;
}

CleanEntryPtr _get_clean_cached(Connection& conn, int64_t fid) {
  if (CleanEntryPtr hit = cache_lookup(fid)) return hit;
  const uint64_t generation = cache_generation();
  CleanEntryPtr fresh;
  {
    Stmt s(conn, "SELECT text, offsets FROM book_clean WHERE file_id = ?");
    s.bind(1, fid);
    if (!s.step()) return nullptr;
    fresh = make_clean_entry(_unpack_clean_view(s.col_blob(0), s.col_is_blob(0)), _offsets_from_bytes(s.col_blob(1)));
  }
  _cache_put(fid, fresh, generation);
  if (CleanEntryPtr cached = cache_lookup(fid)) return cached;
  return fresh;
}

void _invalidate_clean_cache() {
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    clear_clean_locked();
    CLEAN_COUNT.reset();
  }
  clear_chars();
}

namespace {

// This process's own commits drop what the caches hold the moment they
// land: a book imported again under its old id has the same number of
// records, and a search must not be served its old text or characters.
// The character-set map is not waited for (a search may be loading it):
// the new generation makes the next search load it again.
class DropOnCommit : public CleanWriteObserver {
 public:
  DropOnCommit() { add_clean_write_observer(this); }
  void before_commit(Connection&, const std::vector<int64_t>&) noexcept override {}
  void after_commit(Connection&, const std::vector<int64_t>&, bool committed) noexcept override {
    if (!committed) return;
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    clear_clean_locked();
    CLEAN_COUNT.reset();
  }
};
DropOnCommit DROP_ON_COMMIT;

}  // namespace

void _ensure_clean_cache_valid(Connection& conn) {
  CleanState count{0, 0};
  try {
    count = clean_state(conn);  // remembered while nothing was committed
  } catch (const DbError&) {
    count = CleanState{0, 0};
  }
  bool changed;
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    changed = CLEAN_COUNT && *CLEAN_COUNT != count;
    if (changed) clear_clean_locked();
    CLEAN_COUNT = count;
  }
  if (changed) clear_chars();
}

namespace {

// The character sets of the books with ids in (after, upto], gathered by
// code (characters without a code, once the table is full, by code point),
// positions counted from 0 within the part.
struct CharsPart {
  std::vector<int64_t> ids;
  std::vector<uint32_t> unknown;   // positions whose set is empty
  std::vector<Code> codes;         // every book's codes, book after book
  std::vector<uint32_t> ends;      // where each position's codes end
  std::vector<uint32_t> per_code;  // books holding each code
  std::unordered_map<char32_t, std::vector<uint32_t>> by_char;
};

void gather_chars(Connection& conn, int64_t after, int64_t upto, CharsPart& out) {
  constexpr uint32_t NONE = std::numeric_limits<uint32_t>::max();
  std::vector<uint32_t> last_pos;  // the last position that held each code
  Stmt s(conn, "SELECT file_id, chars FROM book_clean WHERE file_id > ? AND file_id <= ? ORDER BY file_id");
  s.bind(1, after).bind(2, upto);
  while (s.step()) {
    const uint32_t pos = static_cast<uint32_t>(out.ids.size());
    out.ids.push_back(s.col_int(0));
    std::string_view chars = s.col_text(1);
    if (chars.empty()) out.unknown.push_back(pos);
    for (size_t i = 0; i < chars.size();) {
      char32_t cp = utf8::next(chars, i);
      Code c = char_code(cp);
      if (c == NO_CODE) {
        auto& list = out.by_char[cp];
        if (list.empty() || list.back() != pos) list.push_back(pos);
        continue;
      }
      // A set may repeat a character: each code once per book.
      if (c >= out.per_code.size()) {
        out.per_code.resize(static_cast<size_t>(c) + 1024, 0);
        last_pos.resize(out.per_code.size(), NONE);
      }
      if (last_pos[c] == pos) continue;
      last_pos[c] = pos;
      ++out.per_code[c];
      out.codes.push_back(c);
    }
    out.ends.push_back(static_cast<uint32_t>(out.codes.size()));
  }
}

}  // namespace

void _reload_chars_cache(Connection& conn) {
  auto map = std::make_shared<CharsMap>();
  map->generation = GENERATION.load();
  try {
    map->state = clean_state(conn);
    // The books are read in two halves of the id range at once, the second
    // on a thread of its own with its own connection, when the library is
    // large enough to be worth it; each book's characters are then sorted
    // into one list per code in a single pass, book order kept, so that no
    // list grows a piece at a time.
    constexpr int64_t LOWEST = std::numeric_limits<int64_t>::min(), HIGHEST = std::numeric_limits<int64_t>::max();
    int64_t lo = 0, hi = 0;
    if (clean_record_count(conn) >= 400 && std::thread::hardware_concurrency() > 1) {
      Stmt range(conn, "SELECT MIN(file_id), MAX(file_id) FROM book_clean");
      if (range.step() && !range.col_is_null(0)) {
        lo = range.col_int(0);
        hi = range.col_int(1);
      }
    }
    std::vector<CharsPart> parts(hi > lo ? 2 : 1);
    if (parts.size() == 2) {
      const int64_t mid = lo + (hi - lo) / 2;
      std::optional<std::string> path = _conn_db_path(conn);
      std::exception_ptr failed;
      std::thread second([&] {
        try {
          if (!path) throw DbError("no database file", SQLITE_MISUSE);
          gather_chars(get_conn(*path), mid, HIGHEST, parts[1]);
          close_thread_conn(*path);
        } catch (...) {
          failed = std::current_exception();
        }
      });
      try {
        gather_chars(conn, LOWEST, mid, parts[0]);
      } catch (...) {
        second.join();
        throw;
      }
      second.join();
      if (failed) std::rethrow_exception(failed);
    } else {
      gather_chars(conn, LOWEST, HIGHEST, parts[0]);
    }

    // One list per code: the parts one after the other, their positions
    // moved along by the books of the parts before.
    std::vector<uint32_t> per_code;
    std::unordered_map<char32_t, std::vector<uint32_t>> by_char;
    {
      uint32_t base = 0;
      for (const CharsPart& part : parts) {
        if (part.per_code.size() > per_code.size()) per_code.resize(part.per_code.size(), 0);
        for (size_t c = 0; c < part.per_code.size(); ++c) per_code[c] += part.per_code[c];
        for (int64_t id : part.ids) map->ids.push_back(id);
        for (uint32_t p : part.unknown) map->unknown.push_back(base + p);
        for (const auto& [cp, list] : part.by_char)
          for (uint32_t p : list) by_char[cp].push_back(base + p);
        base += static_cast<uint32_t>(part.ids.size());
      }
    }
    Stmt rest(conn, "SELECT id FROM books WHERE id NOT IN (SELECT file_id FROM book_clean) ORDER BY id");
    while (rest.step()) {
      map->unknown.push_back(static_cast<uint32_t>(map->ids.size()));
      map->ids.push_back(rest.col_int(0));
    }
    std::vector<size_t> start(per_code.size() + 1, 0);
    for (size_t c = 0; c < per_code.size(); ++c) start[c + 1] = start[c] + per_code[c];
    std::vector<uint32_t> all(start.back());
    {
      std::vector<size_t> at(start.begin(), start.end() - 1);
      uint32_t base = 0;
      for (CharsPart& part : parts) {
        size_t k = 0;
        for (uint32_t pos = 0; pos < part.ends.size(); ++pos)
          for (; k < part.ends[pos]; ++k) all[at[part.codes[k]]++] = base + pos;
        base += static_cast<uint32_t>(part.ids.size());
        std::vector<Code>().swap(part.codes);
      }
    }

    const size_t n = map->ids.size();
    map->words_per_row = (n + 63) / 64;
    map->rows.reserve(by_char.size() + per_code.size());
    auto add_row = [&](char32_t cp, const uint32_t* list, size_t count) {
      CharsMap::Row row{static_cast<uint32_t>(count), count * 32 >= n, 0};
      if (row.dense) {
        row.start = map->bits.size();
        map->bits.resize(map->bits.size() + map->words_per_row, 0);
        for (size_t k = 0; k < count; ++k) map->bits[row.start + list[k] / 64] |= uint64_t{1} << (list[k] % 64);
      } else {
        row.start = map->lists.size();
        map->lists.insert(map->lists.end(), list, list + count);
      }
      map->rows.emplace(cp, row);
    };
    for (size_t c = 0; c < per_code.size(); ++c)
      if (per_code[c]) add_row(code_char(static_cast<Code>(c)), all.data() + start[c], per_code[c]);
    for (const auto& [cp, list] : by_char) add_row(cp, list.data(), list.size());
    map->bits.shrink_to_fit();
    map->lists.shrink_to_fit();
    CHARS_LOAD_ERROR = nullptr;
  } catch (const DbError&) {
    map = std::make_shared<CharsMap>();
    CHARS_LOAD_ERROR = std::current_exception();
  }
  CHARS_BYTES = map->bytes();
  CHARS_CACHE = std::move(map);
}

CharsMapPtr _ensure_chars_cache(Connection& conn) {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  bool stale = CHARS_CACHE->empty() || CHARS_CACHE->generation != GENERATION.load();
  if (!stale) {
    try {
      stale = CHARS_CACHE->state != clean_state(conn);
    } catch (const DbError&) {
    }
  }
  if (stale) {
    _reload_chars_cache(conn);
    // A damaged library ends the search with the database's message.
    if (CHARS_LOAD_ERROR) std::rethrow_exception(CHARS_LOAD_ERROR);
  }
  return CHARS_CACHE;
}

void set_clean_cache_limit(std::optional<int64_t> limit) {
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    if (!limit) {
      LIGHT = false;
      CLEAN_CACHE_MAX = IS_32BIT ? LIMIT_32BIT : NO_LIMIT;
    } else if (*limit <= 0) {
      LIGHT = true;
      CLEAN_CACHE_MAX = 0;
    } else {
      LIGHT = false;  // a full mode with a tighter limit of its own
      CLEAN_CACHE_MAX = *limit;
    }
  }
  _invalidate_clean_cache();
}

int64_t clean_cache_limit() {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE_MAX;
}

int64_t clean_cache_size() {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE_SIZE;
}

size_t clean_cache_count() {
  std::lock_guard<std::mutex> lock(CACHE_LOCK);
  return CLEAN_CACHE.size();
}

int64_t search_memory_bytes() {
  int64_t total;
  {
    std::lock_guard<std::mutex> lock(CACHE_LOCK);
    total = ENTRY_BYTES;
  }
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  return total + CHARS_BYTES;
}

// ---------------------------------------------------------------------------
// Prewarm

namespace {

constexpr int64_t TEXTS_MIN_LIMIT = 1073741824;  // texts load only without a tight limit

bool texts_wanted() { return !LIGHT && clean_cache_limit() >= TEXTS_MIN_LIMIT; }

void prewarm_worker(const std::string& db_path, const std::vector<int64_t>& ids, double pause_s, int batch) {
  try {
    Connection& conn = get_conn(db_path);
    int done = 0;
    for (int64_t fid : ids) {
      if (!texts_wanted()) return;
      if (SEARCHING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (!cache_contains(fid)) {
        const uint64_t generation = cache_generation();
        Stmt s(conn, "SELECT text, offsets FROM book_clean WHERE file_id = ?");
        s.bind(1, fid);
        if (s.step()) {
          CleanEntryPtr entry =
              make_clean_entry(_unpack_clean_view(s.col_blob(0), s.col_is_blob(0)), _offsets_from_bytes(s.col_blob(1)));
          s.reset();
          _cache_put(fid, std::move(entry), generation);
        }
      }
      ++done;
      if (pause_s > 0 && batch > 0 && done % batch == 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
    }
  } catch (...) {
    // A failing worker ends quietly; the books it did not load are read on
    // demand by the searches that need them.
  }
}

}  // namespace

void prewarm_clean_cache(const std::string& db_path, int workers, double pause_s, int batch,
                         const std::function<void()>& on_chars_ready) {
  const bool load_texts = texts_wanted();
  std::vector<int64_t> ids;
  try {
    Connection& conn = get_conn(db_path);
    _invalidate_clean_cache();
    if (LIGHT) {
      ensure_gram_table(conn);  // the light mode reads the bigram index
    } else {
      {
        std::lock_guard<std::mutex> lock(CHARS_LOCK);
        _reload_chars_cache(conn);
      }
      if (load_texts) {
        Stmt s(conn, "SELECT file_id FROM book_clean ORDER BY file_id");
        while (s.step()) ids.push_back(s.col_int(0));
      }
    }
  } catch (...) {
  }
  if (on_chars_ready) {
    try {
      on_chars_ready();
    } catch (...) {
    }
  }
  if (!load_texts || ids.empty()) return;
  workers = std::max(1, workers);
  std::vector<std::vector<int64_t>> dealt(static_cast<size_t>(workers));
  for (size_t k = 0; k < ids.size(); ++k) dealt[k % static_cast<size_t>(workers)].push_back(ids[k]);
  std::vector<std::thread> pool;
  for (auto& part : dealt) pool.emplace_back(prewarm_worker, db_path, std::cref(part), pause_s, batch);
  for (auto& t : pool) t.join();
}

}  // namespace quillora
