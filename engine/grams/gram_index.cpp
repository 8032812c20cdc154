// The bigram index of the light speed mode: library_grams.db beside
// library.db. This file holds the calls that build, update, empty and test
// it (quillora/grams.h, gram_index.h), and makes a file that is no index
// anew; the file's opening and its meta are gram_store.cpp's. The stored
// format:
//
//   grams(gram TEXT PRIMARY KEY, fids BLOB) WITHOUT ROWID
//     fids: book ids as 4-byte little-endian signed integers, packed, in the
//           order appended (a full build ascending; each update appends the
//           ids it adds, ascending). Always a blob. May still name removed
//           books, and a reused id twice.
//   meta(key TEXT PRIMARY KEY, value TEXT)
//     "gram_fids"       number of books indexed (decimal)
//     "gram_fids_list"  their ids, ascending, joined by ","
//
// The lists are packed by the merge (gram_runs.cpp) and read with
// _offsets_from_bytes (clean.h).
//
// Building: the books are read in batches (GRAM_BATCH_BOOKS). Each key is a
// 64-bit code (key_code) whose numeric order is the order of the index's
// primary key. A book's codes are sorted and made distinct, so a book is
// listed at most once under a key; a batch's codes are then read back in key
// order with their books ascending (BatchKeys). Every batch but the last is
// set aside in a temporary file, and at the end all batches are merged into
// grams in one pass from the front of the table to its back, which keeps the
// work linear in the size of the library; the keys are packed a chunk ahead
// on a thread of their own while grams is written (merge_batch). The key
// codes and BatchKeys are in gram_keys.h; the runs set aside in temporary
// files and the merge into grams, in gram_runs.cpp.
//
// Importing: GramGatherer (gram_gatherer.cpp) files the keys of each book
// the import writes, from its text in memory, so that the update at the end
// reads nothing back.
//
// Writers (gram_writer.cpp): one build, update or emptying at a time in the
// process (GRAMS_WRITE), and every commit of the library that changes
// cleaned-text records takes those books out of the index's list
// (UnlistOnCommit).
//
// Stopping (gram_stop.h): a build or update asks its caller's predicate at
// its start, for every book it reads, while a batch is set aside and before
// every chunk of the merge, until the merge commits. A stop unwinds the
// work: the merge's transaction rolls back, so grams holds nothing of it,
// and meta is not written. A stopped build leaves the index emptied (not
// ready); a stopped update leaves grams and meta as they were, so the books
// it was adding still read as not indexed and the next update adds them.
// Once the merge has committed, the work goes on to its end: an update's
// lists without the meta that lists their books would get those books
// appended twice by the next update.
//
// Reading (gram_reader.cpp): the index kept open beside each connection to
// the library, and the candidate books of a search.
#include "grams/gram_index.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iterator>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

#include "cleaned/clean.h"
#include "grams/gram_reader.h"
#include "grams/gram_runs.h"
#include "grams/gram_stop.h"
#include "grams/gram_store.h"
#include "grams/gram_writer.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/db.h"
#include "util/tuning.h"

namespace quillora {

namespace grams_detail {

namespace {

constexpr size_t READ_CHUNK = 500;    // cleaned texts per query
constexpr int64_t MAX_BOOKS_32BIT = 3000;

}  // namespace

// ---------------------------------------------------------------------------
// A file that is no index, made anew

namespace {

// Errors that mean the index file is not a usable database of its own:
// another kind of file, or a database cut short or overwritten.
bool file_damaged(const DbError& e) { return e.code() == SQLITE_NOTADB || e.code() == SQLITE_CORRUPT; }

// A database that holds more than the index (say a copy of the library put
// under the index's name) or tables of the index's names with other columns.
bool foreign_index(Connection& g) {
  {
    Stmt s(g, "SELECT name FROM sqlite_master WHERE substr(name, 1, 7) != 'sqlite_'");
    while (s.step()) {
      std::string_view name = s.col_text(0);
      if (name != "grams" && name != "meta") return true;
    }
  }
  return table_columns(g, "grams") != std::vector<std::string>{"gram", "fids"} ||
         table_columns(g, "meta") != std::vector<std::string>{"key", "value"};
}

// Windows keeps a file that any connection holds open; such a file cannot
// be made anew, and the build says so rather than leaving it as it was.
void remove_index_files(const std::string& index_path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    fs::path p = to_path(index_path + suffix);
    std::error_code ec;
    if (fs::is_directory(p, ec)) continue;
    fs::remove(p, ec);
    if (ec && fs::exists(p))
      throw Error("无法替换检索索引文件 " + from_path(p) + "（" + ec.message() +
                  "）。请关闭其他正在使用本书库的程序后重试。");
  }
}

// The index connection of a full build, with grams gone and meta emptied in
// one transaction: from here on the index reads as not ready until the build
// writes meta at its end, whatever stops it in between. A file that is no
// index (or a damaged one) is deleted and made anew.
std::unique_ptr<Connection> open_emptied_index(const std::string& index_path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      auto g = open_index(index_path);
      if (!foreign_index(*g)) {
        g->begin_if_needed();
        g->exec("DROP TABLE IF EXISTS grams");
        g->exec("DELETE FROM meta WHERE key IN ('gram_fids', 'gram_fids_list')");
        g->commit();
        return g;
      }
    } catch (const DbError& e) {
      if (!file_damaged(e)) throw;  // the build fails and says why
    }
    remove_index_files(index_path);
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Building and updating

namespace {

void report(const GramProgress& on_progress, int64_t done, int64_t total) {
  if (!on_progress) return;
  try {
    on_progress(done, total);
  } catch (...) {
    // What the callback throws is ignored (quillora/grams.h): the work goes on.
  }
}

std::vector<int64_t> clean_ids(Connection& lib) {
  std::vector<int64_t> ids;
  Stmt s(lib, "SELECT file_id FROM book_clean ORDER BY file_id");
  while (s.step()) ids.push_back(s.col_int(0));
  return ids;
}

// Calls fn(id, text) for each id of ids, in the given order, with the book's
// cleaned text, or with nullptr for a book that has no record (any more).
// Texts are read READ_CHUNK books per query; stop is asked for every book
// read and before every book handed to fn.
template <class Fn>
void for_each_text(Connection& lib, const std::vector<int64_t>& ids, size_t begin, size_t end, const StopPoll& stop,
                   Fn fn) {
  std::unordered_map<int64_t, std::pair<std::string, bool>> stored;
  for (size_t start = begin; start < end; start += READ_CHUNK) {
    size_t n = std::min(READ_CHUNK, end - start);
    stored.clear();
    {
      Stmt s(lib, sql_in_list("SELECT file_id, text FROM book_clean WHERE file_id IN (", n));
      for (size_t i = 0; i < n; ++i) s.bind(static_cast<int>(i + 1), ids[start + i]);
      while (s.step()) {
        stop.poll();
        stored[s.col_int(0)] = {std::string(s.col_blob(1)), s.col_is_blob(1)};
      }
    }
    for (size_t i = start; i < start + n; ++i) {
      stop.poll();
      auto it = stored.find(ids[i]);
      if (it == stored.end()) {
        fn(ids[i], static_cast<const std::string*>(nullptr));
        continue;
      }
      std::string text = _unpack_clean(it->second.first, it->second.second);
      std::string().swap(it->second.first);
      fn(ids[i], &text);
    }
  }
}

// Adds the books of ids, ascending, to the index, reading their texts from
// the library. on_book(done) follows each book.
template <class OnBook>
void index_books(Connection& lib, Connection& g, const std::vector<int64_t>& ids, const fs::path& tmp_dir,
                 bool into_empty, const StopPoll& stop, OnBook on_book) {
  KeyRuns runs(tmp_dir, GRAM_BATCH_BOOKS.load());
  size_t done = 0;
  for_each_text(lib, ids, 0, ids.size(), stop, [&](int64_t id, const std::string* text) {
    if (text && !text->empty()) runs.add(id, *text, stop);
    on_book(++done);
  });
  runs.merge_into(g, into_empty, stop);
}

// Sends SQLite's temporary files to folder. On Windows SQLite is told the
// folder itself: the process's TMP and TEMP, which the rest of the program
// and the programs it starts use, stay as they were (pointed at a library's
// folder, they outlived it: a later temporary folder went to a folder that
// was gone). Elsewhere SQLite takes no such setting from the program, and
// TMP and TEMP are set as before.
void send_temp_files_to(const fs::path& folder) {
#ifdef _WIN32
  sqlite3_win32_set_directory16(SQLITE_WIN32_TEMP_DIRECTORY_TYPE, folder.c_str());
#else
  setenv("TMP", folder.c_str(), 1);
  setenv("TEMP", folder.c_str(), 1);
#endif
}

// The books of ids into g: from what was gathered ahead when it covers
// them, else read from the library.
void index_books_of(Connection& lib, Connection& g, const std::vector<int64_t>& ids, const fs::path& tmp_dir,
                    bool into_empty, Gathered* pre, const GramProgress& on_progress, const StopPoll& stop) {
  const auto total = static_cast<int64_t>(ids.size());
  if (pre && pre->covers(ids)) {
    pre->runs.merge_into(g, into_empty, stop);
    report(on_progress, total, total);
    return;
  }
  const int64_t step = std::max<int64_t>(1, total / 100);
  index_books(lib, g, ids, tmp_dir, into_empty, stop, [&](size_t done) {
    const auto d = static_cast<int64_t>(done);
    if (d % step == 0 || d == total) report(on_progress, d, total);
  });
}

void build_index(const std::string& db_path, const GramProgress& on_progress, Gathered* pre, const StopPoll& stop) {
  stop.poll();  // before the index is emptied: a ready index stays ready
  // SQLite's temporary files (sorts, the large transaction) go beside the
  // library rather than to a system folder that may be small.
  fs::path tmp;
  try {
    tmp = tmp_dir_of(db_path);
    send_temp_files_to(tmp);
  } catch (...) {
    // Best effort: SQLite's temporary files then go where they went before.
  }

  Connection& lib = get_conn(db_path);
  if (IS_32BIT) {
    Stmt s(lib, "SELECT COUNT(*) FROM book_clean");
    if (s.step() && s.col_int(0) > MAX_BOOKS_32BIT) return;
  }

  // This thread's reader holds the index file open, which on Windows keeps
  // a damaged or foreign file from being replaced.
  drop_gram_reader(lib);
  std::unique_ptr<Connection> g = open_emptied_index(_grams_db_path(db_path));
  if (!g) return;
  g->exec("CREATE TABLE IF NOT EXISTS grams(gram TEXT PRIMARY KEY, fids BLOB) WITHOUT ROWID");
  g->exec("PRAGMA synchronous=OFF");
  g->exec("PRAGMA temp_store=FILE");
  g->exec(IS_32BIT ? "PRAGMA cache_size=-16000" : "PRAGMA cache_size=-102400");
  g->exec("PRAGMA wal_autocheckpoint=102400");
  g->exec("PRAGMA mmap_size=0");

  const std::vector<int64_t> ids = clean_ids(lib);
  index_books_of(lib, *g, ids, tmp, true, pre, on_progress, stop);

  // The lists are committed: no stop from here. The checkpoint that folds
  // the log into the file is left to run too, as closing the connection
  // would otherwise do the same work.
  write_meta(*g, ids);
  try {
    g->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  } catch (const std::exception&) {
    // The index is whole without it: a later checkpoint folds the log in.
  }
  g->exec("PRAGMA synchronous=NORMAL");
}

}  // namespace

void update_index(const std::string& db_path, const GramProgress& on_progress, Gathered* pre, const StopPoll& stop) {
  stop.poll();
  std::unique_ptr<Connection> g;
  std::vector<int64_t> stored;
  try {
    g = open_index(_grams_db_path(db_path));
    if (!foreign_index(*g)) stored = stored_ids(*g);
  } catch (const DbError& e) {
    // A file that is no index holds nothing to add to: build it anew (as
    // for a database of other tables, which leaves stored empty above).
    if (!file_damaged(e)) return;
    stored.clear();
  }
  Connection& lib = get_conn(db_path);
  const std::vector<int64_t> present = clean_ids(lib);
  if (stored.empty()) {
    g.reset();
    build_index(db_path, on_progress, pre, stop);
    return;
  }

  std::vector<int64_t> added;
  std::set_difference(present.begin(), present.end(), stored.begin(), stored.end(), std::back_inserter(added));
  const auto n = static_cast<int64_t>(added.size());
  if (n) {
    // The lists of the new books' keys are read and written whole; a page
    // cache of the build's size keeps them from being read twice.
    g->exec(IS_32BIT ? "PRAGMA cache_size=-16000" : "PRAGMA cache_size=-102400");
    index_books_of(lib, *g, added, tmp_dir_of(db_path), false, pre, on_progress, stop);
  }
  write_meta(*g, present);
  report(on_progress, n, n);
}

}  // namespace grams_detail

using namespace grams_detail;

std::unique_ptr<Connection> _grams_conn(const std::string& db_path, Connection* conn) {
  try {
    std::optional<std::string> main;
    if (!db_path.empty()) main = db_path;
    else if (conn) main = _conn_db_path(*conn);
    if (!main || main->empty()) return nullptr;
    return open_index(_grams_db_path(*main));
  } catch (...) {
    return nullptr;
  }
}

void ensure_gram_table(Connection& conn) { _grams_conn(std::string(), &conn); }

bool gram_index_ready(Connection& conn) {
  try {
    Connection* g = gram_reader(conn);
    if (!g) return false;
    std::optional<std::string> value = read_meta(*g, "gram_fids");
    if (!value) return false;
    std::optional<int64_t> indexed = parse_int(*value);
    if (!indexed) return false;
    if (clean_record_count(conn) != *indexed) return false;
    Stmt any(*g, "SELECT 1 FROM grams LIMIT 1");
    return any.step();
  } catch (...) {
    drop_gram_reader(conn);
    return false;
  }
}

std::string grams_detail::failure_reason(const std::exception_ptr& ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const GramStopped&) {
    return std::string();
  } catch (const std::bad_alloc&) {
    return "内存不足";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "未知错误";
  }
}

std::string build_gram_index(const std::string& db_path, const GramProgress& on_progress,
                             const std::function<bool()>& stop_requested) {
  try {
    GramsWriter writer;
    // A build that had to wait may find the index made meanwhile.
    if (writer.waited() && gram_index_ready(get_conn(db_path))) return std::string();
    build_index(db_path, on_progress, nullptr, StopPoll(stop_requested));
  } catch (...) {
    // Recorded: the reason goes back to the caller (a stop has none).
    return failure_reason(std::current_exception());
  }
  return std::string();
}

std::string update_gram_index(const std::string& db_path, const GramProgress& on_progress,
                              const std::function<bool()>& stop_requested) {
  try {
    GramsWriter writer;
    update_index(db_path, on_progress, nullptr, StopPoll(stop_requested));
  } catch (...) {
    // Recorded: the reason goes back to the caller (a stop has none).
    return failure_reason(std::current_exception());
  }
  return std::string();
}

void clear_gram_index(const std::string& db_path) {
  try {
    GramsWriter writer;
    const std::string index_path = _grams_db_path(db_path);
    if (!fs::exists(to_path(index_path))) return;
    auto g = open_index(index_path);
    g->exec("BEGIN IMMEDIATE");
    g->exec("DELETE FROM grams");
    g->exec("DELETE FROM meta WHERE key IN ('gram_fids', 'gram_fids_list')");
    g->commit();
  } catch (...) {
    // Silent: an index that could not be emptied is replaced by the next
    // build, which starts by emptying it.
  }
}

}  // namespace quillora
