// The engine's process-wide tuning values: sizes and waits that real
// libraries reach only when large, or after a long wait. Each is an atomic
// so that a test can lower it for its own duration (test::Lowered in
// tests/engine/test_library.h) and reach those cases with a few small
// books; nothing else changes them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace quillora {

// Import: the workers prepare books ahead of the thread that writes them
// while those books hold fewer bytes than this (and always the next few,
// one per worker).
inline std::atomic<size_t> IMPORT_AHEAD_BYTES{size_t{32} << 20};

// Bigram index: books whose keys a build or update holds in memory at once;
// the rest wait in files of the tmp folder.
inline std::atomic<size_t> GRAM_BATCH_BOOKS{1500};

// Bigram index: how long a connection to the index waits for a lock another
// connection or program holds, in milliseconds (60 seconds).
inline std::atomic<int> GRAM_BUSY_MS{60000};

// Bigram index: bytes of texts an import's gatherer keeps waiting in
// memory; more wait in a file of the tmp folder.
inline std::atomic<size_t> GRAM_GATHER_MEMORY{size_t{8} << 20};

// Search: how long a full-mode search runs alone before it wakes the helper
// threads for the blocks still to go, in microseconds; 0 wakes them at once.
// On Windows every wake of a helper passed through the system (under Wine,
// a round trip to its server, about a third of a millisecond) and cost
// more than most searches take alone; on Linux waking one costs less than
// what it saves.
#ifdef _WIN32
inline std::atomic<int64_t> SEARCH_HANDOFF_US{500};
#else
inline std::atomic<int64_t> SEARCH_HANDOFF_US{0};
#endif

}  // namespace quillora
