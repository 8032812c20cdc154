// The engine's process-wide caches of cleaned texts and character sets.
//
// The clean cache maps a book id to its cleaned text and line offsets, held
// in a form made for scanning (CleanEntry), within a size limit counted as
// 4 bytes per code point and 4 per line offset. The character-set map holds,
// for every book, the set of characters of its cleaned text (or nothing when
// unknown), in the order search takes its candidates: ascending id, books
// with a cleaned record first, then those without.
//
// Both are shared by every thread that searches, imports, removes or
// prewarms, and emptied whenever the library's books or the cache limit may
// change. Entries never change once stored and are shared, not copied: a
// reader keeps using an entry (or a whole character-set map) after it was
// evicted or replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "db.h"

namespace quillora {

class Connection;

// Characters in the cache are held as dense 16-bit codes: every distinct
// character met gets the next free code, for the life of the process. A book
// holding a character that finds no 16-bit code keeps its text as code
// points instead (wide form).
using Code = uint16_t;
inline constexpr Code NO_CODE = 0xFFFF;

// The code of cp, assigning a new one when it has none. NO_CODE when the
// table is full.
Code char_code(char32_t cp);
// The code of cp if it has one, NO_CODE otherwise.
Code find_code(char32_t cp);
char32_t code_char(Code code);

// Line offsets held compactly: each offset as its distance from the one
// before (16 bits), with every 32nd offset in full so that any offset and
// the line of any position are found in a few steps. A book with a line
// whose cleaned part exceeds 16 bits keeps plain 32-bit offsets.
class LineOffsets {
 public:
  LineOffsets() = default;
  explicit LineOffsets(const std::vector<int32_t>& offsets);

  size_t size() const { return n_; }
  int64_t at(size_t k) const;
  // The last line whose offset is at most pos; -1 when there is none.
  int64_t line_of(int64_t pos) const;
  int64_t bytes() const;

 private:
  static constexpr size_t BLOCK = 32;
  template <typename D>
  int64_t at_in(const std::vector<D>& deltas, size_t k) const;
  template <typename D>
  int64_t line_in(const std::vector<D>& deltas, int64_t pos) const;

  size_t n_ = 0;
  std::vector<int32_t> plain_;  // used when the deltas do not fit in 16 bits
  std::vector<int32_t> marks_;  // offsets 0, 32, 64, ...
  // Offset k minus offset k-1 (the first of each is 0): one byte each when
  // every line is shorter than 256 characters, else two.
  std::vector<uint8_t> deltas8_;
  std::vector<uint16_t> deltas16_;
};

// A vector whose elements are left uninitialised when it grows: a text's
// codes are written right after it is sized.
template <typename T>
struct NoInitAllocator : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = NoInitAllocator<U>;
  };
  NoInitAllocator() = default;
  template <typename U>
  NoInitAllocator(const NoInitAllocator<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using CodeText = std::vector<Code, NoInitAllocator<Code>>;

// A probe into a pair filter: the word (scaled to the filter's word count)
// and the three bits a pair sets in it.
struct PairProbe {
  uint32_t word;
  uint64_t bits;
};

// A term's probes into the pair filters, worked out once for a search
// rather than once for every text: for each adjacent pair, its probe into
// the whole text's filter and into a segment's, keyed by codes for texts
// held as codes (none when a character has no code: no such text holds the
// term) and by code points for texts held as code points.
struct TermFilter {
  int64_t length = 0;
  std::optional<std::vector<std::pair<PairProbe, PairProbe>>> narrow;
  std::vector<std::pair<PairProbe, PairProbe>> wide;
};
TermFilter term_filter(std::u32string_view term);

// A cleaned text held for searching.
struct CleanEntry {
  // What a search reads of every candidate comes first, in the entry's
  // first cache lines.
  int64_t length = 0;             // code points
  bool is_wide = false;
  // Bloom filters of the text's adjacent character pairs: one for the whole
  // text, and one kept apart for each segment of PAIR_SEGMENT characters (a
  // pair whose bits are not all set in a segment's words does not begin in
  // that segment). Searches use them to pass over texts, and the stretches
  // of a text, that cannot hold a term.
  static constexpr int64_t PAIR_SEGMENT = 512;
  std::vector<uint64_t> book_pairs;
  std::vector<uint64_t> pair_bits;
  CodeText text;                  // one code per code point (narrow form)
  std::u32string wide;            // used instead of text when wide
  LineOffsets offsets;            // line offsets

  // Segments of the text (at least one).
  int64_t segments() const { return std::max<int64_t>(1, (length + PAIR_SEGMENT - 1) / PAIR_SEGMENT); }
  // Sets bit j of mask (bit j % 64 of word j / 64) for every segment j in
  // which an occurrence of term may begin, clears the others (and the bits
  // past the last segment), and answers whether any is set. Without a
  // filter, or for a term of one character, every segment is set.
  bool start_segments(const TermFilter& term, std::vector<uint64_t>& mask) const;
  bool start_segments(std::u32string_view term, std::vector<uint64_t>& mask) const {
    return start_segments(term_filter(term), mask);
  }
  // Asks the processor to fetch the filter words that start_segments reads
  // first for term: in a large library they are rarely in cache, and a
  // search asks for them a few books ahead.
  void prefetch_filters(const TermFilter& term) const;
  // The text as code points (tests and light paths).
  std::u32string to_u32() const;
  // What the entry counts against the cache limit: 4 bytes per code point and
  // per line offset, whatever the form it is held in.
  int64_t cost() const { return 4 * length + 4 * static_cast<int64_t>(offsets.size()); }
};
using CleanEntryPtr = std::shared_ptr<const CleanEntry>;

// Builds an entry from a cleaned text (UTF-8) and its offsets; with_pairs
// false skips the pair filter (an entry searched once and dropped).
CleanEntryPtr make_clean_entry(std::string_view clean_utf8, std::vector<int32_t> offsets, bool with_pairs = true);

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

extern std::atomic<bool> LIGHT;      // light speed mode
extern std::atomic<bool> SEARCHING;  // a search runs; the prewarm yields

// Stores an entry unless the id is cached already or the entry alone exceeds
// the limit; evicts the oldest entries to make room.
void _cache_put(int64_t fid, CleanEntryPtr entry);
// The caches' generation: it moves on whenever entries are dropped because
// the library changed. Whoever reads a record to offer it takes the
// generation before the read and offers it with the entry; an entry read
// before a change that dropped its book's entry is then not stored.
uint64_t cache_generation();
void _cache_put(int64_t fid, CleanEntryPtr entry, uint64_t read_in_generation);
// The cached entry of fid, or nothing. Never reads the database.
CleanEntryPtr cache_lookup(int64_t fid);
// cache_lookup of n ids at once (out[k] for ids[k]), under one lock.
void cache_lookup_many(const int64_t* ids, size_t n, CleanEntryPtr* out);
bool cache_contains(int64_t fid);
// The book's entry: cached, or read from book_clean (and offered to the
// cache). Nothing when the book has no record. Damaged records raise Error.
CleanEntryPtr _get_clean_cached(Connection& conn, int64_t fid);

void _invalidate_clean_cache();
void _ensure_clean_cache_valid(Connection& conn);
// Rebuilds the character-set map; the caller holds the chars lock.
void _reload_chars_cache(Connection& conn);
// Loads the character-set map if it is empty and returns the map in force.
CharsMapPtr _ensure_chars_cache(Connection& conn);

// nothing: full mode (no limit in a 64-bit process, 256 MiB in a 32-bit one);
// 0: light mode; a positive number: full mode within that many bytes.
// Empties the caches.
void set_clean_cache_limit(std::optional<int64_t> limit);
int64_t clean_cache_limit();
int64_t clean_cache_size();
size_t clean_cache_count();

// Loads the character sets, calls on_chars_ready, then loads every cleaned
// text with `workers` threads (each pausing `pause_s` seconds every `batch`
// books). Returns when all loading has ended.
void prewarm_clean_cache(const std::string& db_path, int workers = 2, double pause_s = 0.02, int batch = 200,
                         const std::function<void()>& on_chars_ready = {});

// Bytes held for searching: texts, offsets, pair filters, character sets.
int64_t search_memory_bytes();

}  // namespace quillora
