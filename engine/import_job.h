// The import job: the work behind the window's "导入文件…" and "导入文件夹…"
// and behind `quillora-cli import`, so both run the same code.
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

struct ImportItem {
  std::string path;
  std::string folder;  // "" for the library root
};

struct ImportReport {
  int imported = 0;
  int failed = 0;
  int skipped = 0;
  std::vector<std::pair<std::string, std::string>> failures;  // (file name, error text)
};

struct ImportEvents {
  std::function<void(const std::string& text)> phase;
  // (number from 1, count of items, file name), before the file is touched.
  std::function<void(int, int, const std::string&)> progress;
};

// Imports 50 files or more count as large.
inline constexpr size_t LARGE_IMPORT = 50;

// Runs the import on the calling thread's connection to db_path and closes
// it at the end. Fails (before any file is touched) when the variant map
// cannot be loaded. threads = 0 picks one per processor.
ImportReport run_import_job(const std::string& db_path, const std::vector<ImportItem>& items,
                            const ImportEvents& events = {}, unsigned threads = 0);

// The items of a folder import: every file whose name ends in ".txt" in any
// letter case, top-down, a directory's own files before its subdirectories.
// Each item's folder is the directory's base name, then "/" and the path of
// the file's directory relative to it; below `under` when that is not "".
// Subdirectories that cannot be listed are passed over.
std::vector<ImportItem> gather_folder_items(const std::string& dir, const std::string& under = "");

}  // namespace quillora
