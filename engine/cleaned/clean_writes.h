// The cleaned-text records' changes, as whoever keeps something made from
// them learns of them: the records each transaction of a library
// connection changes (CleanWriteObserver), and how the records look from
// outside, for changes made by another process (CleanState).
#pragma once

#include <cstdint>
#include <vector>

namespace quillora {

class Connection;

// Whoever keeps something made from the cleaned-text records (the clean
// caches, the bigram index) learns here which records a transaction of a
// library connection changed: before_commit just before a transaction that
// changed some commits, on the committing thread; after_commit once it has
// ended, committed or not. Neither may throw. A change made with a single
// statement that empties the whole table is not seen (SQLite reports no
// rows for it): whoever empties book_clean empties what was made from it.
class CleanWriteObserver {
 public:
  virtual ~CleanWriteObserver() = default;
  virtual void before_commit(Connection& conn, const std::vector<int64_t>& ids) noexcept = 0;
  virtual void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept = 0;
};
// Observers live as long as the process; each is told in the order added.
void add_clean_write_observer(CleanWriteObserver* observer);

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
