// The keys of many books on their way into the index: batches of keys set
// aside in temporary files (runs) while later batches are gathered, and at
// the end all of them merged into grams in one pass (gram_runs.cpp).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "grams/gram_keys.h"
#include "grams/gram_stop.h"

namespace quillora {
class Connection;
}

namespace quillora::grams_detail {

namespace fs = std::filesystem;

// The tmp folder beside the library, made if missing; failing that, the
// system's.
fs::path tmp_dir_of(const std::string& db_path);

// A new file in dir, open for reading and writing, that has no name once
// open (POSIX) or goes when closed (Windows), so that nothing is left behind
// by work that stops.
std::FILE* open_scratch_file(const fs::path& dir);

class RunFile;

// The keys of books given in ascending id, gathered batch_books books at a
// time; every batch but the last goes to a file, and at the end all are
// merged into grams at once, so each list is read and written once however
// many batches the books fill. (Merging each batch into grams as it is
// gathered would rewrite the longest lists once per batch, a cost that
// grows with the square of the library.)
class KeyRuns {
 public:
  KeyRuns(fs::path tmp_dir, size_t batch_books);
  ~KeyRuns();

  // A book with a non-empty cleaned text (UTF-8), after every smaller id.
  // stop is asked while a full batch is set aside.
  void add(int64_t id, std::string_view text, const StopPoll& stop = {});
  // The same with the book's key codes worked out already.
  void add_codes(int64_t id, std::vector<uint64_t> codes);

  // Writes every key's new books into grams (see merge_batch) and commits.
  // stop is asked between chunks of keys, never after the commit; when it
  // throws, nothing of the merge stays in grams and the runs are of no
  // more use.
  void merge_into(Connection& g, bool into_empty, const StopPoll& stop = {});

 private:
  void spill(const StopPoll& stop);

  fs::path tmp_dir_;
  size_t batch_books_;
  size_t in_batch_ = 0;
  std::unique_ptr<BatchKeys> batch_;
  std::vector<std::unique_ptr<RunFile>> spilled_;
};

// Keys gathered ahead (by an import) for the books of `ids`, ascending;
// usable for a build or update only when they cover every book it indexes.
struct Gathered {
  KeyRuns runs;
  std::vector<int64_t> ids;  // ascending
  std::vector<int64_t> sizes;  // the stored size of each book's packed text
  bool covers(const std::vector<int64_t>& wanted) const {
    return std::includes(ids.begin(), ids.end(), wanted.begin(), wanted.end());
  }
};

}  // namespace quillora::grams_detail

namespace quillora {

// Merges key -> new ids into grams and commits; throws when the existing
// lists cannot be read (nothing is written then).
void _upsert_grams_batch(Connection& gconn, const std::vector<std::pair<std::string, std::vector<int32_t>>>& batch);

}  // namespace quillora
