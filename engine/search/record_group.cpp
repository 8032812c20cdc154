// Reading a group of candidates' cleaned records, and the unpacking of a
// light-mode group shared with a helper thread.
#include "search/record_group.h"

#include <optional>
#include <unordered_map>

#include "cleaned/clean.h"
#include "quillora/error.h"
#include "search/search_pool.h"
#include "util/sync.h"

namespace quillora::search_detail {

RecordGroup::RecordGroup(Connection& conn, const int64_t* ids, size_t n)
    : n_(n), slot_of_(n, NONE), stored_(n), entries_(n), done_(n), errors_(n) {
  SearchPool& pool = SearchPool::instance();
  try {
    std::optional<std::string> path;
    if (n > 1 && pool.helpers() > 0) path = _conn_db_path(conn);
    shared_ = path && pool.try_start(*path, [this](Connection&, size_t) { help(); });
    read(conn, ids);
  } catch (...) {
    finish();
    throw;
  }
  published_.store(rows_ | DONE, std::memory_order_release);
  if (shared_) atomic_notify_all(published_);
}

CleanEntryPtr RecordGroup::take(size_t k) {
  const size_t s = slot_of_[k];
  if (s == NONE) return nullptr;
  while (!done_[s].load(std::memory_order_acquire)) {
    // Unpacks the records nobody has taken yet (they come next) until
    // this one is done; waits when the helper has it.
    size_t c = next_.fetch_add(1);
    if (c < rows_) {
      unpack(c);
      continue;
    }
    atomic_wait(done_[s], uint8_t{0});
  }
  if (errors_[s]) std::rethrow_exception(errors_[s]);
  return entries_[s];
}

void RecordGroup::read(Connection& conn, const int64_t* ids) {
  try {
    std::unordered_map<int64_t, size_t> slot_by_id;
    for (size_t k = 0; k < n_; ++k) slot_by_id.emplace(ids[k], NONE);
    Stmt st(conn, sql_in_list("SELECT file_id, text, offsets FROM book_clean WHERE file_id IN (", n_));
    for (size_t k = 0; k < n_; ++k) st.bind(static_cast<int>(k + 1), ids[k]);
    while (rows_ < n_ && st.step()) {
      auto it = slot_by_id.find(st.col_int(0));
      if (it == slot_by_id.end() || it->second != NONE) continue;
      it->second = rows_;
      stored_[rows_] = {std::string(st.col_blob(1)), std::string(st.col_blob(2)), st.col_is_blob(1)};
      published_.store(++rows_, std::memory_order_release);
      if (shared_) atomic_notify_all(published_);
    }
    for (size_t k = 0; k < n_; ++k) slot_of_[k] = slot_by_id[ids[k]];
  } catch (const DbError&) {
    // A failed read leaves the group with nothing read (no id has a
    // slot, so each book is then read alone); what the helper unpacked
    // is dropped.
  }
}

void RecordGroup::unpack(size_t k) {
  try {
    const Stored& r = stored_[k];
    entries_[k] = make_clean_entry(_unpack_clean_view(r.text, r.is_blob), _offsets_from_bytes(r.offsets), false);
  } catch (...) {
    errors_[k] = std::current_exception();
  }
  done_[k].store(1, std::memory_order_release);
  atomic_notify_all(done_[k]);
}

void RecordGroup::help() {
  for (size_t k = next_.fetch_add(1);; k = next_.fetch_add(1)) {
    size_t seen = published_.load(std::memory_order_acquire);
    while (k >= (seen & ~DONE)) {
      if (seen & DONE) return;
      atomic_wait(published_, seen);
      seen = published_.load(std::memory_order_acquire);
    }
    unpack(k);
  }
}

void RecordGroup::finish() {
  if (!shared_) return;
  next_.store(DONE);
  published_.store(rows_ | DONE, std::memory_order_release);
  atomic_notify_all(published_);
  SearchPool::instance().wait();
  shared_ = false;
}

CleanEntryPtr read_record(Connection& conn, int64_t fid) { return read_clean_entry(conn, fid, false); }

void prefetch_group(Connection& conn, const std::vector<int64_t>& missing) {
  if (missing.empty()) return;
  try {
    const uint64_t generation = cache_generation();
    Stmt s(conn, sql_in_list("SELECT file_id, text, offsets FROM book_clean WHERE file_id IN (", missing.size()));
    for (size_t k = 0; k < missing.size(); ++k) s.bind(static_cast<int>(k + 1), missing[k]);
    while (s.step()) _cache_put(s.col_int(0), clean_entry_of_row(s, 1), generation);
  } catch (const std::exception&) {
    // Ignored: the books are then read one by one.
  }
}

}  // namespace quillora::search_detail
