// The engine's process-wide cache of cleaned texts: the entry cache, its
// limit and sizes, and the emptying of the caches when the library changes.
//
// The clean cache maps a book id to its cleaned text and line offsets, held
// in a form made for scanning (CleanEntry, clean_entry.h), within a size
// limit counted as 4 bytes per code point and 4 per line offset. Beside it
// stands the character-set map (chars_map.h), emptied with it.
//
// Both are shared by every thread that searches, imports, removes or
// prewarms, and emptied whenever the library's books or the cache limit may
// change. Entries never change once stored and are shared, not copied: a
// reader keeps using an entry (or a whole character-set map) after it was
// evicted or replaced.
//
// This header also brings in the parts the caches are made of (character
// codes, entries, pair filters, the character-set map, the generation), so
// that a user of the caches includes this one. The prewarm that fills them
// ahead of the searches is search/prewarm.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "cleaned/cache_generation.h"
#include "cleaned/char_codes.h"
#include "cleaned/chars_map.h"
#include "cleaned/clean_entry.h"
#include "cleaned/pair_filter.h"
#include "quillora/caches.h"
#include "store/db.h"

namespace quillora {

class CharMap;
class Connection;

extern std::atomic<bool> LIGHT;  // light speed mode

// Stores an entry unless the id is cached already or the entry alone exceeds
// the limit; evicts the oldest entries to make room.
void _cache_put(int64_t fid, CleanEntryPtr entry);
// As above, for an entry read in the given generation (cache_generation.h).
void _cache_put(int64_t fid, CleanEntryPtr entry, uint64_t read_in_generation);
// The cached entry of fid, or nothing. Never reads the database.
CleanEntryPtr cache_lookup(int64_t fid);
// cache_lookup of n ids at once (out[k] for ids[k]), under one lock.
void cache_lookup_many(const int64_t* ids, size_t n, CleanEntryPtr* out);
bool cache_contains(int64_t fid);
// The book's entry: cached, or read from book_clean (and offered to the
// cache). Nothing when the book has no record. Damaged records raise Error.
CleanEntryPtr _get_clean_cached(Connection& conn, int64_t fid);

// Empties the clean cache and the character-set map.
void _invalidate_clean_cache();
// Empties the caches when the library's records no longer look as they did
// at the last call (a change the caches were not told of, such as another
// process's).
void _ensure_clean_cache_valid(Connection& conn);

// Called before the first file of an import: empties the clean caches,
// whose contents must not outlive a change of the library's books. The
// import passes whether it is large (LARGE_IMPORT files or more); neither
// argument changes anything, as no connection setting differs between a
// large import and a small one, but the call keeps the import's shape
// should one ever need to.
void bulk_import_begin(Connection& conn, bool aggressive);

}  // namespace quillora
