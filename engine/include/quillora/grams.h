// The bigram index of the light speed mode (library_grams.db beside
// library.db): whether it is ready, and its build, update and emptying.
// Failures stop nothing else: the index is a means of speed, and one that
// cannot be built or trusted simply reads as not ready; a build or update
// says why it did not complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quillora {

class Connection;

// Whether the index can serve searches: it holds keys, and the number of
// books it says it indexed equals the number of cleaned-text records.
bool gram_index_ready(Connection& conn);

// Progress is reported as (books read, books to read); what the callback
// throws is ignored. A build points the process's TMP and TEMP at the
// folder "tmp" beside the library (made if missing), where the temporary
// files of the build go; they stay set afterwards.
using GramProgress = std::function<void(int64_t done, int64_t total)>;
//
// One build, update or emptying of an index runs at a time in the process:
// build_gram_index, update_gram_index and clear_gram_index wait for the one
// that runs. A build that had to wait does nothing when it finds the index
// ready. Readiness and candidate selection never wait. A commit of the
// library that changes cleaned-text records never waits either: it takes
// the changed books out of the index's list of books (so that they read as
// not indexed and the next update indexes them again), at once when no
// writer runs, else through the writer that runs, before it ends.
//
// stop_requested, when given, is asked on the calling thread at the start
// and then every few milliseconds of work (between books, and between
// chunks of keys while they are set aside or written) until the new lists
// are committed; once it answers true the call returns quietly, as from a
// build that did not complete, with its connections to the index closed,
// its temporary files gone and the writer lock let go. A build stopped
// after its start leaves the index not ready; an update stopped part-way
// leaves it as it was, with the books it was adding still to be added. A
// stop asked before the start leaves the index untouched. Once the lists
// are committed, the call goes on to its end. A later build or update works
// as usual. The calling thread's connection to the library stays open, as
// after any build or update.
//
// Neither throws: each answers "" when it completed, was stopped or had
// nothing to do, and otherwise the reason it did not complete, in Chinese
// ("磁盘空间不足…" and the like), for the caller to show.
std::string build_gram_index(const std::string& db_path, const GramProgress& on_progress = {},
                             const std::function<bool()>& stop_requested = {});
std::string update_gram_index(const std::string& db_path, const GramProgress& on_progress = {},
                              const std::function<bool()>& stop_requested = {});
// Empties the index: no keys, no meta entries, so that it reads as not
// ready and the next update builds it whole (the rebuild of every book).
void clear_gram_index(const std::string& db_path);

}  // namespace quillora
