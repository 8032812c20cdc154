// The character-set map: for every book of the library, the set of
// characters of its cleaned text (or nothing when unknown), in the order
// search takes its candidates: ascending id, books with a cleaned record
// first, then those without. A full-mode search asks it for the books that
// may hold every character of a query before it reads a single text.
//
// The map is process-wide and shared by every thread that searches or
// prewarms. It is built whole from the records' stored character sets,
// replaced whole and never changed in place: a reader keeps using a map
// after it was replaced. It is emptied with the clean cache
// (_invalidate_clean_cache), and made again when the records or the
// caches' generation moved on since it was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "cleaned/clean_writes.h"
#include "store/db.h"

namespace quillora {

class Connection;

// The character-set map. Books are numbered by their position in candidate
// order (ascending id of the books with a cleaned record, then of those
// without); the sets are held turned around, as for each character the
// positions of the books whose set holds it: a bit row when many books hold
// it, a list when few do. A book whose set is unknown (empty in its record,
// or no record) is listed apart and is a candidate for every search.
struct CharsMap {
  std::vector<int64_t> ids;        // book id of each position
  std::vector<uint32_t> unknown;   // positions whose set is unknown, ascending

  struct Row {
    uint32_t count;  // books holding the character
    bool dense;
    size_t start;    // into bits (words_per_row words) or into lists (count entries)
  };
  std::unordered_map<char32_t, Row> rows;
  std::vector<uint64_t> bits;
  std::vector<uint32_t> lists;
  size_t words_per_row = 0;
  // The records the map was made from, as they looked when it began, and
  // the generation of the caches then. A map made by another thread (the
  // prewarm) from a moment before the library changed is told apart by
  // them: another process's change by the state, this process's own
  // commits by the generation.
  CleanState state;
  uint64_t generation = 0;

  bool empty() const { return ids.empty(); }
  // Positions, ascending, of the books whose set is unknown or holds every
  // one of chars.
  std::vector<uint32_t> candidates(const std::vector<char32_t>& chars) const;
  int64_t bytes() const;
};
using CharsMapPtr = std::shared_ptr<const CharsMap>;

// Rebuilds the character-set map from the library's records and puts it in
// force. It takes the map's lock itself, for the whole build: a search that
// wants the map meanwhile waits for it. A database failure leaves an empty
// map in force, which the next _ensure_chars_cache loads again.
void _reload_chars_cache(Connection& conn);
// Loads the character-set map if it is empty or stale and returns the map
// in force. A database failure while loading rises.
CharsMapPtr _ensure_chars_cache(Connection& conn);

// Empties the character-set map (the clean cache's invalidation does).
void _clear_chars_cache();
// Bytes held by the map in force.
int64_t chars_cache_bytes();

}  // namespace quillora
