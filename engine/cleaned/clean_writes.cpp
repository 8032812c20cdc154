// The cleaned-text records' changes: every library connection watches the
// rows of book_clean from its opening and tells each commit's to the
// observers; and the records' outward state.
#include "cleaned/clean_writes.h"

#include <mutex>
#include <utility>

#include "quillora/error.h"
#include "store/db.h"
#include "util/thread_object.h"

namespace quillora {

namespace {

std::mutex OBSERVERS_LOCK;
std::vector<CleanWriteObserver*>& observers() {
  static std::vector<CleanWriteObserver*> list;
  return list;
}

std::vector<CleanWriteObserver*> observers_now() {
  std::lock_guard<std::mutex> lock(OBSERVERS_LOCK);
  return observers();
}

// Tells the observers of a commit's changed records: those listed when its
// before_commit comes are told of it, and told again in its after_commit.
class TellObservers : public RowWriteObserver {
 public:
  void before_commit(Connection& conn, const std::vector<int64_t>& ids) override {
    telling().push_back(observers_now());
    for (CleanWriteObserver* o : telling().back()) o->before_commit(conn, ids);
  }
  void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept override {
    const std::vector<CleanWriteObserver*> told = std::move(telling().back());
    telling().pop_back();
    for (CleanWriteObserver* o : told) o->after_commit(conn, ids, committed);
  }

 private:
  // The observers of each commit this thread is telling of, innermost last.
  // A per-thread object, not a thread_local one: see util/thread_object.h.
  static std::vector<std::vector<CleanWriteObserver*>>& telling() {
    struct TellingTag;
    return thread_object<std::vector<std::vector<CleanWriteObserver*>>, TellingTag>();
  }
};

TellObservers TELL_OBSERVERS;

// Every library connection watches the records' writes from its opening.
struct WatchLibraryConnections {
  WatchLibraryConnections() {
    add_library_conn_setup([](Connection& conn) { conn.watch_row_writes("book_clean", &TELL_OBSERVERS); });
  }
} WATCH_LIBRARY_CONNECTIONS;

}  // namespace

void add_clean_write_observer(CleanWriteObserver* observer) {
  std::lock_guard<std::mutex> lock(OBSERVERS_LOCK);
  observers().push_back(observer);
}

CleanState clean_state(Connection& conn) {
  thread_local uint64_t memo_conn = 0;
  thread_local int64_t memo_version = -1, memo_changes = -1;
  struct MemoTag;
  CleanState& memo = thread_object<CleanState, MemoTag>();
  int64_t version = -1;  // unknown: count again
  try {
    Stmt v(conn, "PRAGMA data_version");
    if (v.step()) version = v.col_int(0);
  } catch (const DbError&) {
    // Recorded as an unknown version: the records are counted again.
  }
  if (version >= 0 && memo_conn == conn.serial() && memo_version == version && memo_changes == conn.total_changes())
    return memo;
  // octet_length reads a value's size from its record header, not the value.
  Stmt s(conn,
         "SELECT COUNT(*), TOTAL(octet_length(text)) + TOTAL(octet_length(offsets)) + TOTAL(octet_length(chars)) "
         "FROM book_clean");
  s.step();  // an aggregate always has its row
  memo = CleanState{s.col_int(0), s.col_int(1)};
  memo_conn = conn.serial();
  memo_version = version;
  memo_changes = conn.total_changes();
  return memo;
}

}  // namespace quillora
