// UTF-8 helpers of the engine, also for its users.
//
// Text crosses the engine as UTF-8 in std::string. Every position and length
// that the system exposes counts code points; these helpers convert. Inputs
// are assumed well-formed (the decoders only produce well-formed UTF-8),
// except where a function says it validates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillora::utf8 {

// Appends the UTF-8 form of code point cp to out.
inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Length in bytes of the sequence that starts with lead byte b (well-formed input).
inline size_t seq_len(unsigned char b) {
  if (b < 0x80) return 1;
  if (b < 0xE0) return 2;
  if (b < 0xF0) return 3;
  return 4;
}

// Decodes the code point at s[i] and advances i past it (well-formed input).
inline char32_t next(std::string_view s, size_t& i) {
  unsigned char b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    i += 1;
    return b;
  }
  if (b < 0xE0) {
    char32_t cp = ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3F);
    i += 2;
    return cp;
  }
  if (b < 0xF0) {
    char32_t cp = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 6) |
                  (static_cast<unsigned char>(s[i + 2]) & 0x3F);
    i += 3;
    return cp;
  }
  char32_t cp = ((b & 0x07) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3F) << 12) |
                ((static_cast<unsigned char>(s[i + 2]) & 0x3F) << 6) |
                (static_cast<unsigned char>(s[i + 3]) & 0x3F);
  i += 4;
  return cp;
}

// Decodes the code point at s[i] (strict UTF-8: no overlong forms, no
// surrogates, nothing above U+10FFFF) and advances i; damaged input calls
// fail, which must not return (it raises the caller's error). For readers
// that check a text as they decode it, one character at a time.
template <typename Fail>
inline char32_t next_checked(const unsigned char* s, size_t n, size_t& i, Fail fail) {
  const unsigned b0 = s[i];
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  if (b0 >= 0xE0 && b0 < 0xF0) {
    if (n - i < 3) fail();
    const unsigned b1 = s[i + 1], b2 = s[i + 2];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80) fail();
    char32_t cp = ((b0 & 0x0F) << 12) | ((b1 & 0x3F) << 6) | (b2 & 0x3F);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) fail();
    i += 3;
    return cp;
  }
  if (b0 >= 0xC2 && b0 < 0xE0) {
    if (n - i < 2 || (s[i + 1] & 0xC0) != 0x80) fail();
    char32_t cp = ((b0 & 0x1F) << 6) | (s[i + 1] & 0x3F);
    i += 2;
    return cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (n - i < 4) fail();
    const unsigned b1 = s[i + 1], b2 = s[i + 2], b3 = s[i + 3];
    if ((b1 & 0xC0) != 0x80 || (b2 & 0xC0) != 0x80 || (b3 & 0xC0) != 0x80) fail();
    char32_t cp = ((b0 & 0x07) << 18) | ((b1 & 0x3F) << 12) | ((b2 & 0x3F) << 6) | (b3 & 0x3F);
    if (cp < 0x10000 || cp > 0x10FFFF) fail();
    i += 4;
    return cp;
  }
  fail();
  __builtin_unreachable();
}

// Number of code points of well-formed UTF-8: every byte that is not a
// continuation byte starts one.
inline size_t length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

inline std::u32string to_u32(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(next(s, i));
  return out;
}

inline std::string from_u32(std::u32string_view s) {
  std::string out;
  out.reserve(s.size() * 3);
  for (char32_t c : s) append(out, c);
  return out;
}

// Bounds of the second byte of a sequence led by b (lead bytes C2..F4), as
// the well-formed byte sequences table of Unicode prescribes.
inline void second_byte_range(unsigned b, unsigned& lo, unsigned& hi) {
  lo = b == 0xE0 ? 0xA0 : b == 0xF0 ? 0x90 : 0x80;
  hi = b == 0xED ? 0x9F : b == 0xF4 ? 0x8F : 0xBF;
}

// Number of continuation bytes after lead byte b; -1 when b leads no
// well-formed sequence.
inline int continuation_count(unsigned b) {
  if (b >= 0xC2 && b <= 0xDF) return 1;
  if (b >= 0xE0 && b <= 0xEF) return 2;
  if (b >= 0xF0 && b <= 0xF4) return 3;
  return -1;
}

// Strict validation: rejects overlong forms, surrogates, code points above
// U+10FFFF and truncated sequences. Returns the byte offset of the first
// error, or s.size() when the whole input is well-formed.
size_t valid_prefix(std::string_view s);

// s with every byte that is not part of well-formed UTF-8 replaced by
// U+FFFD: text from outside (a query, a file name) made fit for output
// that promises UTF-8.
std::string well_formed(std::string_view s);

}  // namespace quillora::utf8
