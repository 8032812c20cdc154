// The long jobs that change the library's books: the import behind the
// window's "导入文件…" and "导入文件夹…", the rebuild of every book behind
// "重建全部索引" and the removal behind "移除所选", shared with
// `quillora-cli import` and `remove`, so both run the same code.
//
// Files are decoded, split and cleaned on worker threads, a bounded number
// of books ahead, while the calling thread writes them one at a time in the
// given order. Ids, rows and outcomes are therefore exactly those of a
// serial import; memory holds only the books in flight.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillora {

class Connection;

struct ImportItem {
  std::string path;
  std::string folder;  // "" for the library root
};

// A book imported although its decoding replaced what it could not read.
struct DecodeNote {
  std::string path;
  std::string encoding;  // the name stored with the book, e.g. "utf-8(兜底)"
  int64_t replaced = 0;  // malformed sequences that became U+FFFD
};

// A folder the walk could not read, with the system's reason.
using FolderNote = std::pair<std::string, std::string>;  // (path, error text)

struct ImportReport {
  int imported = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::pair<std::string, std::string>> failures;  // (file name, error text)
  bool grams_ready = false;  // the bigram index is up to date afterwards
  // What the reader should know of the books imported: those decoded with
  // errors, and empty files (imported as empty books), by path. The folders
  // the walk passed over are the caller's to add (gather_folder_items).
  std::vector<DecodeNote> decoded_with_errors;
  std::vector<std::string> empty_files;
  std::vector<FolderNote> unread_folders;
  // Set when the disk filled: the import stopped at the book that found no
  // room (a failure of the report, with the message), the books written
  // before it stay, and `left` items after it were not touched.
  bool disk_full = false;
  int left = 0;
  // Why the bigram index could not be brought up to date ("" when it was,
  // or when the import stopped before it).
  std::string grams_error;
};

struct ImportEvents {
  std::function<void(const std::string& text)> phase;
  // (number from 1, count of items, file name), before the file is touched.
  std::function<void(int, int, const std::string&)> progress;
  // The bigram index is brought up to date: start, then (done, to do).
  std::function<void()> gram_sync_start;
  std::function<void(int64_t, int64_t)> gram_sync_progress;
  // Asked before each file, and while the bigram index is brought up to
  // date at the end (as update_gram_index asks it): true ends the import
  // early. The books written so far are committed, the rest are not
  // touched, and the bigram index is left for the next update.
  std::function<bool()> stop_requested;
  // The rebuild only: the library's books are gone (committed), before the
  // first of them is imported again.
  std::function<void()> emptied;
};

// Imports 50 files or more count as large.
inline constexpr size_t LARGE_IMPORT = 50;

// Runs the import on the calling thread's connection to db_path and closes
// it at the end. Fails (before any file is touched) when the variant map
// cannot be loaded. threads = 0 picks one per processor.
ImportReport run_import_job(const std::string& db_path, const std::vector<ImportItem>& items,
                            const ImportEvents& events = {}, unsigned threads = 0);

// The rebuild of every book under the current variant map: the path and
// folder of every book, in id order, as the rebuild imports them again.
std::vector<ImportItem> rebuild_items(Connection& conn);

// The rebuild: loads the variant map, then empties the library in one
// transaction (every book, line and cleaned-text record, and the rows of a
// legacy table lines_fts; the folders made by hand and the map stay), then
// the bigram index and the clean caches, tells events.emptied, and imports
// items as run_import_job does, with new ids counted from 1 again. Should
// the map be missing or the emptying fail, nothing is changed (the
// emptying is rolled back, the index left alone) and the error rises
// before any book is imported.
ImportReport run_rebuild_job(const std::string& db_path, const std::vector<ImportItem>& items,
                             const ImportEvents& events = {}, unsigned threads = 0);

struct RemoveReport {
  std::vector<int64_t> removed;
  int64_t size_before = 0;  // compact mode: the file before and after compaction
  int64_t size_after = 0;
  bool grams_ready = false;  // compact mode: the bigram index was rebuilt
};

struct RemoveEvents {
  std::function<void(int, int)> progress;  // (books done, books in all)
  // After each commit of the removals: the number of books removed and
  // committed so far (the ids' first ones). All of them once the removal
  // proper is over and only the index and the compaction remain.
  std::function<void(int)> committed;
  std::function<void(const std::string& text)> phase;
  std::function<void(int64_t, int64_t)> gram_progress;
};

// Books a removal deletes between two commits.
inline constexpr int REMOVE_COMMIT_EVERY = 50;

// Removes the books (never their files), committing every
// REMOVE_COMMIT_EVERY, brings the
// bigram index up to date, and with compact also compacts the database and
// rebuilds the bigram index. Works on the calling thread's connection and
// closes it. Errors rise; books removed and committed before stay removed.
RemoveReport run_remove_job(const std::string& db_path, const std::vector<int64_t>& ids, bool compact,
                            const RemoveEvents& events = {});

// The items of a folder import: every file whose name ends in ".txt" in any
// letter case, top-down, a directory's own files before its subdirectories.
// Each item's folder is the directory's base name, then "/" and the path of
// the file's directory relative to it; below `under` when that is not "".
// Subdirectories that cannot be listed are passed over, and added to
// unread when it is given (the chosen directory too, when it cannot be
// listed).
std::vector<ImportItem> gather_folder_items(const std::string& dir, const std::string& under = "",
                                            std::vector<FolderNote>* unread = nullptr);

}  // namespace quillora
