// Process-wide clean cache and character-set map.
#include "clean_cache.h"

#include <atomic>
#include <mutex>

namespace quillora {

namespace {
std::mutex CHARS_LOCK;
std::atomic<unsigned> CACHE_GENERATION{0};
}  // namespace

void _invalidate_clean_cache() {
  std::lock_guard<std::mutex> lock(CHARS_LOCK);
  CACHE_GENERATION.fetch_add(1);
}

}  // namespace quillora
