// The import job, the rebuild of every book, the removal job and the
// folder walk.
#include "quillora/import_job.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <new>
#include <optional>
#include <thread>
#include <tuple>

#include "cleaned/clean_cache.h"
#include "grams/gram_gatherer.h"
#include "ingest/book_files.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/db.h"
#include "util/sync.h"
#include "util/thread_priority.h"
#include "util/tuning.h"
#include "varmap/variant_map.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace quillora {

namespace fs = std::filesystem;

namespace {

// One item's state between the preparing workers and the writer.
struct Slot {
  enum State { PENDING, LIKELY_UNCHANGED, PREPARED, FAILED } state = PENDING;
  std::optional<PreparedBook> book;
  std::string error;
  size_t held = 0;  // bytes the prepared book holds
};

// How far the workers may run ahead of the writer: up to AHEAD_BOOKS
// items, as long as the books prepared and not yet written hold less than
// IMPORT_AHEAD_BYTES. The writer's own work and the log's checkpoints take
// turns with the workers for the processors, so a short queue runs dry
// while the workers wait for their turn, and the writer then waits too;
// the byte limit keeps a queue of large books from filling the memory.
constexpr size_t AHEAD_BOOKS = 16;

std::string error_text(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const std::bad_alloc&) {
    return "文件过大，内存不足，无法导入";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

bool unchanged(Connection& conn, const std::string& path) {
  auto fp = book_fingerprint(conn, path);
  if (!fp) return false;
  auto stamp = file_stamp(path);
  return stamp && *stamp == *fp;
}

// The rebuild's first step: every book goes, in one transaction, and with
// them whatever was made from their cleaned texts. The emptying of whole
// tables is not seen by the clean-write observers, so the caches and the
// index are emptied here, after the commit: a failure leaves both alone.
void empty_library(Connection& conn, const std::string& db_path) {
  try {
    Transaction tx(conn);
    if (!table_columns(conn, "lines_fts").empty()) conn.exec("DELETE FROM lines_fts");
    conn.exec("DELETE FROM lines");
    conn.exec("DELETE FROM books");
    conn.exec("DELETE FROM book_clean");
    tx.commit();
  } catch (...) {
    // The connection goes too, and with it whatever a failed rollback left open.
    close_thread_conn(db_path);
    throw;
  }
  clear_gram_index(db_path);
  _invalidate_clean_cache();
}

ImportReport import_job(const std::string& db_path, const std::vector<ImportItem>& items,
                        const ImportEvents& events, unsigned threads, bool rebuild) {
  Connection& conn = get_conn(db_path);
  const CharMap cmap = load_charmap(conn);
  if (rebuild) {
    empty_library(conn, db_path);
    if (events.emptied) events.emptied();
  }
  ImportReport report;
  if (events.phase) events.phase("正在导入…");
  const bool large = items.size() >= LARGE_IMPORT;
  bulk_import_begin(conn, large);

  if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
  threads = std::min<unsigned>(threads, static_cast<unsigned>(std::max<size_t>(1, items.size())));

  Mutex mu;
  CondVar cv_ready;  // a slot became ready
  CondVar cv_room;   // the writer moved on
  std::deque<Slot> slots(items.size());
  size_t next_item = 0;  // next index a worker takes
  size_t written = 0;    // items the writer has finished
  size_t ahead = 0;      // bytes held by books prepared and not yet taken by the writer
  bool stop = false;

  // Which files look unchanged since their import, asked once before the
  // workers start so that they need no connection of their own; the
  // writer asks again for each file before it skips one.
  std::vector<char> looks_unchanged(items.size(), 0);
  for (size_t i = 0; i < items.size(); ++i) {
    try {
      looks_unchanged[i] = unchanged(conn, items[i].path);
    } catch (const std::exception&) {
      // Not known: the file is prepared, and the writer decides.
    }
  }

  auto worker = [&] {
    // The writer and the window come first; preparing runs ahead anyway.
    below_normal_thread_priority();
    while (true) {
      size_t idx;
      {
        std::unique_lock<Mutex> lock(mu);
        // Under the byte limit each worker may still take one of the next
        // items, so that a few large books are prepared side by side.
        cv_room.wait(lock, [&] {
          return stop || next_item >= items.size() ||
                 (next_item < written + AHEAD_BOOKS && (ahead < IMPORT_AHEAD_BYTES.load() || next_item < written + threads));
        });
        if (stop || next_item >= items.size()) break;
        idx = next_item++;
      }
      Slot result;
      try {
        if (looks_unchanged[idx]) {
          result.state = Slot::LIKELY_UNCHANGED;
        } else {
          result.book.emplace(prepare_file(cmap, items[idx].path));
          result.held = result.book->held_bytes();
          result.state = Slot::PREPARED;
        }
      } catch (...) {
        result.state = Slot::FAILED;
        result.error = error_text(std::current_exception());
        result.book.reset();
      }
      {
        std::lock_guard<Mutex> lock(mu);
        ahead += result.held;
        slots[idx] = std::move(result);
      }
      cv_ready.notify_all();
    }
  };

  std::optional<WalCheckpointer> checkpointer;
  checkpointer.emplace(db_path);
  // The bigram keys of the books written are gathered on what the import
  // leaves of the processors; the index is touched only at the end.
  GramGatherer gatherer(db_path);
  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(worker);

  auto finish = [&] {
    {
      std::lock_guard<Mutex> lock(mu);
      stop = true;
    }
    cv_room.notify_all();
    for (auto& th : pool) th.join();
    checkpointer.reset();
  };

  try {
    for (size_t i = 0; i < items.size(); ++i) {
      // Books written so far are committed below; the rest are left alone.
      if (events.stop_requested && events.stop_requested()) break;
      const ImportItem& item = items[i];
      const std::string name = base_name(item.path);
      if (events.progress) events.progress(static_cast<int>(i + 1), static_cast<int>(items.size()), name);

      Slot slot;
      {
        std::unique_lock<Mutex> lock(mu);
        cv_ready.wait(lock, [&] { return slots[i].state != Slot::PENDING; });
        slot = std::move(slots[i]);
        ahead -= slot.held;
        slots[i] = Slot{};
        slots[i].state = Slot::LIKELY_UNCHANGED;  // keep "ready" for any late waiter
      }

      // The writer's check is the one that counts: an earlier item of this
      // same import may have changed what is stored for this path.
      bool skip = false;
      try {
        skip = unchanged(conn, item.path);
      } catch (const std::exception&) {
        skip = false;  // not known: importing the file again is never wrong
      }
      if (skip) {
        try {
          update_folder(conn, item.path, item.folder);
          ++report.skipped;
        } catch (const std::exception& e) {
          ++report.failed;
          report.failures.emplace_back(name, e.what());
        }
      } else {
        try {
          if (slot.state == Slot::FAILED) throw Error(slot.error);
          if (slot.state == Slot::LIKELY_UNCHANGED) slot.book.emplace(prepare_file(cmap, item.path));
          const ImportedBook written = write_prepared(conn, *slot.book, item.folder);
          if (slot.book->replaced > 0) {
            report.decoded_with_errors.push_back(
                DecodeNote{slot.book->path, slot.book->enc, static_cast<int64_t>(slot.book->replaced)});
          }
          if (slot.book->char_count == 0) report.empty_files.push_back(slot.book->path);
          gatherer.add(written.id, std::move(slot.book->clean_text), static_cast<int64_t>(slot.book->packed_text.size()));
          // The log goes to the database file on the checkpointer's thread,
          // and the pages just written are not read again: their memory
          // goes to the next book.
          checkpointer->committed();
          conn.release_memory();
          ++report.imported;
        } catch (const DbError& e) {
          ++report.failed;
          report.failures.emplace_back(name, e.what());
          // With the disk full every later book would fail the same way:
          // the import stops here, and the books written so far stay.
          if (e.disk_full()) {
            report.disk_full = true;
            report.left = static_cast<int>(items.size() - i - 1);
          }
        } catch (...) {
          ++report.failed;
          report.failures.emplace_back(name, error_text(std::current_exception()));
        }
      }
      {
        std::lock_guard<Mutex> lock(mu);
        written = i + 1;
      }
      cv_room.notify_all();
      if (report.disk_full) break;
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();

  // The closing commit holds the moves of skipped files; should it fail,
  // the import still ends with its report, which names the failure.
  try {
    if (large) {
      if (events.phase) events.phase("正在优化索引（首次可能稍久）…");
      bulk_import_end(conn);
    } else {
      if (events.phase) events.phase("正在收尾…");
      bulk_import_end_light(conn);
    }
  } catch (const std::exception& e) {
    ++report.failed;
    report.failures.emplace_back("（收尾）", e.what());
    try {
      conn.rollback();
    } catch (const std::exception&) {
      // Silent: the failure that brought us here is already in the report.
    }
  }
  close_thread_conn(db_path);
  if (events.stop_requested && events.stop_requested()) return report;
  // The index would meet the same full disk; it is brought up to date by
  // the next import or build.
  if (report.disk_full) return report;

  // The bigram index follows every import, in both speed modes; its
  // failures only leave it not ready, and say why.
  if (events.gram_sync_start) events.gram_sync_start();
  report.grams_error = gatherer.update(events.gram_sync_progress, events.stop_requested);
  try {
    report.grams_ready = gram_index_ready(get_conn(db_path));
  } catch (...) {
    report.grams_ready = false;  // recorded: the report says the index is not ready
  }
  close_thread_conn(db_path);
  return report;
}

}  // namespace

ImportReport run_import_job(const std::string& db_path, const std::vector<ImportItem>& items,
                            const ImportEvents& events, unsigned threads) {
  return import_job(db_path, items, events, threads, false);
}

ImportReport run_rebuild_job(const std::string& db_path, const std::vector<ImportItem>& items,
                             const ImportEvents& events, unsigned threads) {
  return import_job(db_path, items, events, threads, true);
}

std::vector<ImportItem> rebuild_items(Connection& conn) {
  std::vector<ImportItem> out;
  Stmt s(conn, "SELECT path, folder FROM books ORDER BY id");
  while (s.step()) out.push_back(ImportItem{std::string(s.col_text(0)), std::string(s.col_text(1))});
  return out;
}

RemoveReport run_remove_job(const std::string& db_path, const std::vector<int64_t>& ids, bool compact,
                            const RemoveEvents& events) {
  RemoveReport report;
  try {
    Connection& conn = get_conn(db_path);
    _invalidate_clean_cache();
    const int total = static_cast<int>(ids.size());
    for (int k = 0; k < total; ++k) {
      remove_book(conn, ids[static_cast<size_t>(k)], false);
      if ((k + 1) % REMOVE_COMMIT_EVERY == 0) {
        conn.commit();
        if (events.committed) events.committed(k + 1);
      }
      if (events.progress) events.progress(k + 1, total);
    }
    conn.commit();
    if (events.committed && total % REMOVE_COMMIT_EVERY != 0) events.committed(total);
    report.removed = ids;
    update_gram_index(db_path);
    if (compact) {
      if (events.phase) events.phase("正在压缩数据库回收空间（请稍候）…");
      std::tie(report.size_before, report.size_after) = optimize_and_vacuum(conn);
      close_thread_conn(db_path);
      if (events.phase) events.phase("正在重建轻量索引（library_grams.db）…");
      try {
        build_gram_index(db_path, events.gram_progress);
        report.grams_ready = gram_index_ready(get_conn(db_path));
      } catch (...) {
        report.grams_ready = false;  // recorded: the report says the index is not ready
      }
    }
    close_thread_conn(db_path);
  } catch (...) {
    try {
      close_thread_conn(db_path);
    } catch (...) {
      // Silent: the failure that brought us here is the one to report.
    }
    throw;
  }
  return report;
}

namespace {

bool has_txt_suffix(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::tolower(c); });
  return tail == ".txt";
}

// A link or, on Windows, a junction or other reparse point: a directory
// entry that leads elsewhere and that the walk must not enter.
bool leads_elsewhere(const fs::directory_entry& entry) {
  std::error_code ec;
  if (entry.is_symlink(ec)) return true;
#ifdef _WIN32
  const DWORD attrs = GetFileAttributesW(entry.path().c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return true;
#endif
  return false;
}

// Folder paths join only non-empty names, so that the walk of a drive or
// file-system root (whose base name is empty) stores no leading "/".
std::string join_folder(const std::string& parent, const std::string& name) {
  if (parent.empty()) return name;
  if (name.empty()) return parent;
  return parent + "/" + name;
}

void walk(const fs::path& dir, const std::string& folder, std::vector<ImportItem>& out,
          std::vector<FolderNote>* unread) {
  std::error_code ec;
  auto passed_over = [&] {
    if (unread) unread->emplace_back(from_path(dir), "无法读取文件夹：" + ec.message());
  };
  fs::directory_iterator it(dir, ec);
  if (ec) return passed_over();
  std::vector<fs::path> subdirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) {
      passed_over();
      break;
    }
    std::error_code sec;
    if (it->is_directory(sec)) {
      // Links and junctions to directories are listed but not followed, so
      // a link cannot lead the walk in circles.
      if (!leads_elsewhere(*it)) subdirs.push_back(it->path());
    } else {
      std::string name = from_path(it->path().filename());
      if (has_txt_suffix(name)) out.push_back(ImportItem{from_path(it->path()), folder});
    }
  }
  for (const auto& sub : subdirs) walk(sub, join_folder(folder, from_path(sub.filename())), out, unread);
}

}  // namespace

std::vector<ImportItem> gather_folder_items(const std::string& dir, const std::string& under,
                                            std::vector<FolderNote>* unread) {
  std::string abs = absolute_path(dir);
  // A drive or file-system root has no name of its own: its files go to
  // the folder given (the root of the library when none is).
  std::string base = to_path(abs).has_relative_path() ? base_name(abs) : std::string();
  std::string folder = join_folder(under, base);
  std::vector<ImportItem> out;
  walk(to_path(abs), folder, out, unread);
  return out;
}

}  // namespace quillora
