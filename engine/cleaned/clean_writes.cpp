// How the cleaned-text records look from outside (CleanState).
#include "cleaned/clean_writes.h"

#include "quillora/error.h"
#include "store/db.h"
#include "util/thread_object.h"

namespace quillora {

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
