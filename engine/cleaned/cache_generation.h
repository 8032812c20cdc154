// The generation of the process-wide caches (the clean cache and the
// character-set map).
#pragma once

#include <atomic>
#include <cstdint>

namespace quillora {

// The caches' generation: it moves on whenever entries are dropped because
// the library changed (the clean cache moves it, under its lock). Whoever
// reads a record to offer it takes the generation before the read and
// offers it with the entry (_cache_put); an entry read before a change that
// dropped its book's entry is then not stored. A character-set map made in
// an older generation is made again.
inline std::atomic<uint64_t> GENERATION{1};

inline uint64_t cache_generation() { return GENERATION.load(); }

}  // namespace quillora
