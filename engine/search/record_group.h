// The cleaned records of a search's candidates, read a group at a time:
// in full mode, the records of the group's books missing from the clean
// cache are read with one query into the cache; in light mode, a group's
// records are read with one query and unpacked for this search only,
// never cached, on this thread and a helper thread together. A book whose
// group read fails is read alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "cleaned/clean_cache.h"
#include "store/db.h"

namespace quillora::search_detail {

// The records of a group of candidates, read with one query and unpacked
// for this search only. Unpacking is most of the cost of a light-mode
// search and reading the rest of it, so a helper thread, when one is idle,
// unpacks the records while this thread is still reading them, and goes on
// while this thread searches the books already unpacked; whichever thread
// comes to a record first unpacks it. The texts are the same whichever
// thread makes them.
class RecordGroup {
 public:
  RecordGroup(Connection& conn, const int64_t* ids, size_t n);

  ~RecordGroup() { finish(); }

  // The entry of ids[k]: nullptr when the group read failed or the book has
  // no record. Throws when its record is damaged.
  CleanEntryPtr take(size_t k);

 private:
  static constexpr size_t NONE = static_cast<size_t>(-1);
  // Set in published_ once every record has been read.
  static constexpr size_t DONE = size_t{1} << (sizeof(size_t) * 8 - 1);

  struct Stored {
    std::string text, offsets;
    bool is_blob = false;
  };

  void read(Connection& conn, const int64_t* ids);
  void unpack(size_t k);
  // The helper's part: takes records in turn, waiting for those not read
  // yet, until every record read has been taken.
  void help();
  // Lets the helper go (it takes nothing more) and waits for it.
  void finish();

  size_t n_;
  std::vector<size_t> slot_of_;  // ids[k] -> its record's slot
  std::vector<Stored> stored_;
  std::vector<CleanEntryPtr> entries_;
  std::vector<std::atomic<uint8_t>> done_;
  std::vector<std::exception_ptr> errors_;
  std::atomic<size_t> published_{0};
  std::atomic<size_t> next_{0};
  size_t rows_ = 0;
  bool shared_ = false;
};

// The entry of one book from its record, unpacked for this search only
// (not cached); nullptr when the book has no record.
CleanEntryPtr read_record(Connection& conn, int64_t fid);

// Reads the records of a group's uncached books with one query.
void prefetch_group(Connection& conn, const std::vector<int64_t>& missing);

}  // namespace quillora::search_detail
