// The prewarm: loading the character sets and the cleaned texts into the
// process-wide caches before the first searches ask for them.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "quillora/caches.h"

namespace quillora {

extern std::atomic<bool> SEARCHING;  // a search runs; the prewarm yields

}  // namespace quillora
