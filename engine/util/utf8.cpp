// Strict validation of UTF-8 (see quillora/utf8.h).
#include "quillora/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillora::utf8 {

// Returns the length of the longest run of complete, valid characters from the start; a result
// equal to in.size() means the whole text is well-formed.
size_t valid_prefix(std::string_view in) {
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, s + i, 8);
      // Tests the top bit of eight bytes at once; a set one sends the block to the
      // character-by-character path.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned b = s[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    int need = continuation_count(b);
    // A negative count marks a byte that cannot start a character. The second test catches a
    // cut-off one: E4 BD at the end needs 2 more bytes but n - i is 2, so it stops before E4.
    if (need < 0 || n - i <= static_cast<size_t>(need)) return i;
    unsigned lo, hi;
    second_byte_range(b, lo, hi);
    if (s[i + 1] < lo || s[i + 1] > hi) return i;
    for (int k = 2; k <= need; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return i;
    }
    i += static_cast<size_t>(need) + 1;
  }
  return n;
}

std::string well_formed(std::string_view s) {
  size_t ok = valid_prefix(s);
  if (ok == s.size()) return std::string(s);
  std::string out(s.substr(0, ok));
  size_t i = ok;
  while (i < s.size()) {
    size_t good = valid_prefix(s.substr(i));
    if (good > 0) {
      out.append(s.substr(i, good));
      i += good;
      continue;
    }
    // One U+FFFD per byte skipped, not per sequence: a cut-off E4 BD becomes two.
    append(out, 0xFFFD);
    ++i;
  }
  return out;
}


}  // namespace quillora::utf8
