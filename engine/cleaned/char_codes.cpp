// The code table of the clean cache: giving out codes.
//
// CODE_LOCK guards the assignment of character codes; reads of the table
// (char_codes.h) need none. A code is published last, with release order,
// after its character is stored, so whoever finds a code also finds its
// character.
#include "cleaned/char_codes.h"

#include <mutex>

namespace quillora {

std::atomic<uint16_t> CODE_OF[0x110000];
char32_t CHAR_OF[MAX_CODES];

namespace {

std::atomic<size_t> CODE_COUNT{0};
std::mutex CODE_LOCK;

}  // namespace

Code _assign_code(char32_t cp) {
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

}  // namespace quillora
