// What the full speed mode holds in memory, and how it gets there: the
// limit of the process-wide caches of cleaned texts (which also chooses the
// speed mode), the prewarm that fills them, the completion of missing
// cleaned-text records, and what the caches hold.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace quillora {

class CharMap;
class Connection;

// nothing: full mode (no limit in a 64-bit process, 256 MiB in a 32-bit one);
// 0: light mode; a positive number: full mode within that many bytes.
// Empties the caches.
void set_clean_cache_limit(std::optional<int64_t> limit);
int64_t clean_cache_limit();

// Bytes held for searching: texts, offsets, pair filters, character sets.
int64_t search_memory_bytes();

// Loads the character sets, calls on_chars_ready, then loads every cleaned
// text with `workers` threads (each pausing `pause_s` seconds every `batch`
// books). Returns when all loading has ended and every loading thread has
// closed its connection; the calling thread's connection to the library,
// when it opened one, stays open (close_thread_conn closes it).
//
// stop_requested, when given, is asked on the calling thread only: before
// the character sets load and then every few milliseconds while the texts
// load. Once it answers true no more is loaded: the loading threads end
// within a book's read (their pauses are cut short) and the call returns.
// on_chars_ready is still called once, also when the stop came first.
void prewarm_clean_cache(const std::string& db_path, int workers = 2, double pause_s = 0.02, int batch = 200,
                         const std::function<void()>& on_chars_ready = {},
                         const std::function<bool()>& stop_requested = {});

// Empties the clean caches, then creates the missing records and completes
// empty character sets (complete_clean_records, clean.h).
int build_clean_cache(Connection& conn, const CharMap& cmap,
                      const std::function<void(int, int)>& progress = {});

// What the library lacks in cleaned-text records: its books, its records
// and the records whose character set is empty (stored before character
// sets were). Counting the empty sets reads every record.
struct CleanRecordCounts {
  int64_t books = 0;
  int64_t records = 0;
  int64_t empty_char_sets = 0;
};
CleanRecordCounts clean_record_counts(Connection& conn);
// The number of cleaned-text records alone, which is quick.
int64_t clean_record_count(Connection& conn);

// The length in code points of every stored cleaned text, added up: what a
// full-mode library holds in memory. Books the caches hold are counted
// there, the others from their records; damaged records raise Error.
int64_t cleaned_char_total(Connection& conn);

}  // namespace quillora
