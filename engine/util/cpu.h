// What the processor can do, asked once. Code built for x86 with GCC or
// Clang may carry routines for wider registers (marked with the target
// attribute) and call them only where the processor has them; everything
// else takes the plain path.
#pragma once

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QUILLORA_X86_TARGETS 1
#include <immintrin.h>
#endif

namespace quillora {

// AVX2 (and POPCNT, which every processor with AVX2 has).
inline bool cpu_has_avx2() {
#ifdef QUILLORA_X86_TARGETS
  static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  return yes;
#else
  return false;
#endif
}

}  // namespace quillora
