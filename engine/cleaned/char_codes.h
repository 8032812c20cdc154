// The dense 16-bit character codes of the clean cache.
//
// Characters in the cache are held as dense 16-bit codes: every distinct
// character met gets the next free code, for the life of the process. A book
// holding a character that finds no 16-bit code keeps its text as code
// points instead (wide form). Codes are never taken back, so a code read once
// stays the code of its character; the table is process-wide and shared by
// every thread.
//
// Looking a character up is on the hot paths (decoding every cached text,
// building the character-set map), so the look-ups are inline and read the
// table without a lock; only giving out a new code takes the table's lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillora {

using Code = uint16_t;
inline constexpr Code NO_CODE = 0xFFFF;

inline constexpr size_t MAX_CODES = 0xFFFF;  // codes 0 .. 0xFFFE; 0xFFFF means none

// CODE_OF[cp] is the code plus one, 0 while cp has none. Reads need no lock.
// The decoder of the cache entries reads it directly, eight characters at a
// time.
extern std::atomic<uint16_t> CODE_OF[0x110000];
// CHAR_OF[code] is the character of a code given out.
extern char32_t CHAR_OF[MAX_CODES];

// Gives cp the next free code, under the table's lock, unless another thread
// gave it one meanwhile. NO_CODE when the table is full.
Code _assign_code(char32_t cp);

// The code of cp if it has one, NO_CODE otherwise.
inline Code find_code(char32_t cp) {
  if (cp > 0x10FFFF) return NO_CODE;
  uint16_t v = CODE_OF[cp].load(std::memory_order_acquire);
  return v ? static_cast<Code>(v - 1) : NO_CODE;
}

// The code of cp, assigning a new one when it has none. NO_CODE when the
// table is full.
inline Code char_code(char32_t cp) {
  Code c = find_code(cp);
  if (c != NO_CODE || cp > 0x10FFFF) return c;
  return _assign_code(cp);
}

inline char32_t code_char(Code code) { return CHAR_OF[code]; }

}  // namespace quillora
