// The prewarm: loading the character sets and the cleaned texts into the
// process-wide caches before the first searches ask for them.
#pragma once

#include <atomic>
#include <functional>
#include <string>

namespace quillora {

extern std::atomic<bool> SEARCHING;  // a search runs; the prewarm yields

// Loads the character sets, calls on_chars_ready, then loads every cleaned
// text with `workers` threads (each pausing `pause_s` seconds every `batch`
// books). Returns when all loading has ended.
void prewarm_clean_cache(const std::string& db_path, int workers = 2, double pause_s = 0.02, int batch = 200,
                         const std::function<void()>& on_chars_ready = {});

}  // namespace quillora
