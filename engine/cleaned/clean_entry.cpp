// Cache entries: the compact line offsets, and the making of an entry from
// a stored record's text.
#include "cleaned/clean_entry.h"

#include "cleaned/clean.h"
#include "quillora/error.h"
#include "quillora/utf8.h"
#include "store/db.h"
#include "util/cpu.h"

namespace quillora {

// ---------------------------------------------------------------------------
// Line offsets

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

// ---------------------------------------------------------------------------
// Entries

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
      fill_pairs(e->book_pairs, e->pair_bits, e->wide.data(), e->length);
    else
      fill_pairs(e->book_pairs, e->pair_bits, e->text.data(), e->length);
  }
  return e;
}

CleanEntryPtr clean_entry_of_row(Stmt& s, int col, bool with_pairs) {
  return make_clean_entry(_unpack_clean_view(s.col_blob(col), s.col_is_blob(col)), _offsets_from_bytes(s.col_blob(col + 1)),
                          with_pairs);
}

CleanEntryPtr read_clean_entry(Connection& conn, int64_t fid, bool with_pairs) {
  Stmt s(conn, "SELECT text, offsets FROM book_clean WHERE file_id = ?");
  s.bind(1, fid);
  if (!s.step()) return nullptr;
  return clean_entry_of_row(s, 0, with_pairs);
}

}  // namespace quillora
