// How the cleaned-text records look from outside (CleanState).
#pragma once

#include <cstdint>

namespace quillora {

class Connection;

// What the cleaned-text records look like from outside: their number, and
// the stored bytes of all of them. A record replaced under the same id
// (a book imported again) keeps the number but almost never the bytes, so
// caches made from the records tell a change by another process by both.
// Reading them walks a page of every record, so the answer is remembered
// for the connection and given again while neither another connection has
// committed (its data version) nor this one changed a row (its change
// counter). DbError rises as SQLite reports it.
struct CleanState {
  int64_t records = -1;
  int64_t bytes = -1;
  bool operator==(const CleanState&) const = default;
};
CleanState clean_state(Connection& conn);
int64_t clean_record_count(Connection& conn);  // also in quillora/caches.h

}  // namespace quillora
