// The writers of the bigram index: one at a time.
//
// Builds, updates and emptyings of an index read lists and then replace
// them, and write meta from what they read; two at once would lose each
// other's postings, or a build's last write would undo an emptying. They
// all hold GRAMS_WRITE, one process-wide lock, from start to end: a build,
// an update or an emptying started while another runs waits for it.
//
// A commit of the library that changes cleaned-text records takes the
// changed books out of "gram_fids_list" (and "gram_fids") before it lands,
// so that the next update indexes them again: a book imported anew keeps
// the number of records, and often its id, so neither the count nor the
// list would tell. That commit never waits: when the lock is free it takes
// it over its own commit; when a build or update holds it, the books are
// queued, and whoever holds the lock takes them out of the list just before
// letting it go, after its own final write of meta.
#include "grams/gram_writer.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cleaned/clean_writes.h"
#include "grams/gram_reader.h"
#include "grams/gram_store.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/db.h"
#include "util/thread_object.h"

namespace quillora::grams_detail {

namespace {

std::mutex GRAMS_WRITE;
thread_local bool HOLDS_GRAMS_WRITE = false;  // this thread holds it

struct Unlisting {
  std::string index_path;
  std::vector<int64_t> ids;
};
std::mutex UNLIST_QUEUE_LOCK;
std::vector<Unlisting> UNLIST_QUEUE;

// Takes ids out of the index's list of books, in a transaction of its own;
// true when the list changed. An index that was never finished (no
// "gram_fids") lists nothing.
bool unlist(Connection& g, const std::vector<int64_t>& ids) {
  Transaction tx(g, Transaction::Begin::write_lock);
  if (!read_meta(g, "gram_fids")) {
    tx.rollback();
    return false;
  }
  std::vector<int64_t> listed = stored_ids(g);
  const size_t before = listed.size();
  std::erase_if(listed, [&](int64_t id) { return std::binary_search(ids.begin(), ids.end(), id); });
  if (listed.size() == before) {
    tx.rollback();
    return false;
  }
  write_meta(g, listed);  // commits
  tx.commit();            // nothing left to commit: the guard learns it is done
  return true;
}

// The queued books, taken out of their indexes; the caller holds
// GRAMS_WRITE. An index that cannot be written now keeps them listed.
void drain_unlistings() {
  std::vector<Unlisting> queued;
  {
    std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
    queued.swap(UNLIST_QUEUE);
  }
  for (const Unlisting& u : queued) {
    try {
      if (!fs::exists(to_path(u.index_path))) continue;
      auto g = open_index(u.index_path);
      unlist(*g, u.ids);
    } catch (...) {
      // Silent, as every failure of the index: a busy or damaged file.
    }
  }
}

bool unlistings_queued() {
  std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
  return !UNLIST_QUEUE.empty();
}

}  // namespace

GramsWriter::GramsWriter() : lock_(GRAMS_WRITE, std::defer_lock) {
  if (HOLDS_GRAMS_WRITE) throw Error("二元索引的写入不可嵌套");
  if (!lock_.try_lock()) {
    lock_.lock();
    waited_ = true;
  }
  HOLDS_GRAMS_WRITE = true;
}

GramsWriter::~GramsWriter() {
  drain_unlistings();
  HOLDS_GRAMS_WRITE = false;
  lock_.unlock();
  while (unlistings_queued()) {
    std::unique_lock<std::mutex> again(GRAMS_WRITE, std::try_to_lock);
    if (!again.owns_lock()) break;  // the new holder takes them
    drain_unlistings();
  }
}

namespace {

// Keeps the index in step with the library's commits (see GRAMS_WRITE).
class UnlistOnCommit : public CleanWriteObserver {
 public:
  UnlistOnCommit() { add_clean_write_observer(this); }

  void before_commit(Connection& conn, const std::vector<int64_t>& ids) noexcept override {
    if (HOLDS_GRAMS_WRITE) return;  // a writer of the index commits the library: queued
    std::unique_lock<std::mutex> lock(GRAMS_WRITE, std::try_to_lock);
    if (!lock.owns_lock()) return;  // queued after the commit
    // Kept over the commit: no build or update may read the library
    // between the list's change and the commit.
    held() = std::move(lock);
    try {
      bool absent = false;
      GramReader* kept = kept_reader(conn, false, &absent);
      if (absent) return;  // no index, nothing listed
      if (!kept) throw Error("二元索引无法打开");
      if (ids.front() <= largest_listed(*kept)) {
        kept->listed_version = -1;  // its own write does not move the data version
        unlist(*kept->conn, ids);
      }
    } catch (...) {
      // Tried again, queued, once the commit has landed.
      drop_gram_reader(conn);
      failed() = true;
    }
  }

  void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept override {
    const bool retry = std::exchange(failed(), false);
    if (committed && (retry || !held().owns_lock())) {
      try {
        std::optional<std::string> main = _conn_db_path(conn);
        if (main && !main->empty()) {
          std::lock_guard<std::mutex> lock(UNLIST_QUEUE_LOCK);
          UNLIST_QUEUE.push_back({_grams_db_path(*main), ids});
        }
      } catch (...) {
        // Out of memory: the books stay listed until the next build.
      }
    }
    if (held().owns_lock()) {
      drain_unlistings();
      held().unlock();
    }
    while (unlistings_queued()) {
      std::unique_lock<std::mutex> again(GRAMS_WRITE, std::try_to_lock);
      if (!again.owns_lock()) break;  // its holder takes them
      drain_unlistings();
    }
  }

 private:
  // The lock taken before a commit, kept over it, on the committing thread.
  static std::unique_lock<std::mutex>& held() {
    return thread_object<std::unique_lock<std::mutex>>();
  }
  static bool& failed() {
    thread_local bool flag = false;
    return flag;
  }
};
// Made as the program starts. A static library brings this file into a
// program only for something of it the program uses: GramsWriter, which
// gram_index.cpp uses, and every part of the index that a program calls uses
// gram_index.cpp.
UnlistOnCommit UNLIST_ON_COMMIT;

}  // namespace

}  // namespace quillora::grams_detail
