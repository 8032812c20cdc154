// The engine's process-wide caches of cleaned texts and character sets.
//
// Both caches are shared by every thread that searches, imports, removes or
// prewarms. They are emptied whenever the books of the library or the cache
// limit may change.
#pragma once

namespace quillora {

// Empties the clean cache and replaces the character-set map by a new empty
// one (a reader walking the old map keeps it whole).
void _invalidate_clean_cache();

}  // namespace quillora
