// The library file as a whole: its name and size as a connection sees
// them, the check for damage (check_library, quillora/library.h),
// compaction, the write-ahead log's checkpoints during an import, and the
// end of a bulk import.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "quillora/library.h"

namespace quillora {

class Connection;

// The file of the connection's main database, or nothing (in-memory, error).
std::optional<std::string> _conn_db_path(Connection& conn);

// Size in bytes of the connection's main database file; 0 if unknown.
int64_t _db_size(Connection& conn);

// Commits, runs VACUUM and measures the main file before and after.
std::pair<int64_t, int64_t> optimize_and_vacuum(Connection& conn);

// Moves committed pages from the write-ahead log into the database file on a
// thread of its own, so that a long writer does not stop to do it at every
// automatic checkpoint. The writer calls committed() after each commit; the
// thread then runs a passive checkpoint, which never waits for the writer
// nor blocks readers. With the log emptied between commits, the writer
// starts it over from the beginning and writes into file pages already
// cached. Whatever is left when it stops is the automatic checkpoint's, as
// it would be without this. Failures are ignored the same way. The thread
// runs below normal priority, beside the threads that prepare the books.
//
// This needs SQLite 3.51.3 or later: before it, a checkpoint on one
// connection racing the reset of the log by another's commit could corrupt
// the database (the build refuses an older SQLite).
class WalCheckpointer {
 public:
  explicit WalCheckpointer(std::string db_path);
  ~WalCheckpointer();  // stops and joins the thread
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  void committed();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Called after the last file of an import: commit what is open (the folder
// moves of files skipped as unchanged). A large import ends with the first
// and a small one with the second; they do the same, and stay two so that
// the import says which kind it was after the phase text it shows. (The
// import begins with bulk_import_begin, clean_cache.h, which empties the
// caches.)
void bulk_import_end(Connection& conn);
void bulk_import_end_light(Connection& conn);

}  // namespace quillora
