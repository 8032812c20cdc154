// Library database: schema, per-thread connections and maintenance.
//
// library.db is the one store of the library. Its schema (SCHEMA below) is
// run on every new connection and is idempotent; two upgrades add columns
// that databases of earlier versions lack.
//
//   books(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
//         folder TEXT DEFAULT '', size, encoding, line_count, char_count, mtime)
//   lines(id INTEGER PRIMARY KEY, file_id, line_no, text)   + idx_lines_file
//   norm_map(gid INTEGER PRIMARY KEY, chars)   variant groups, see variant_map.h
//   meta(key TEXT PRIMARY KEY, value)
//   dirs(path TEXT PRIMARY KEY, name)           folders made by hand
//   book_clean(file_id INTEGER PRIMARY KEY, text, offsets, chars)  see clean.h
//
// Connections are strictly per thread: get_conn hands each thread its own
// Connection for a given (normalized) path and closes it when the thread
// ends. A Connection is not thread-safe and must never cross threads.
//
// Transactions: a Connection begins a transaction by itself before the first
// statement that changes data (INSERT, UPDATE, DELETE, REPLACE) when none is
// open, and keeps it until the caller commits. Reads and schema statements
// never open one. Closing discards an uncommitted transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quillora/library.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillora {

extern const char* const SCHEMA;

// True when the process's pointers are 32 bits wide: such a process keeps
// smaller caches and builds no bigram index for large libraries.
constexpr bool IS_32BIT = sizeof(void*) < 8;

class Connection;

// A prepared statement borrowed from its connection's cache. Parameters are
// numbered from 1, columns from 0. The statement is reset when the Stmt dies.
class Stmt {
 public:
  Stmt(Connection& conn, std::string_view sql);
  ~Stmt();
  Stmt(Stmt&& other) noexcept;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  Stmt& operator=(Stmt&&) = delete;

  Stmt& bind(int idx, int64_t value);
  Stmt& bind(int idx, int value) { return bind(idx, static_cast<int64_t>(value)); }
  Stmt& bind(int idx, std::string_view text);
  Stmt& bind(int idx, const char* text) { return bind(idx, std::string_view(text)); }
  Stmt& bind_blob(int idx, const void* data, size_t size);
  // As bind and bind_blob, without copying: the caller keeps the bytes alive
  // until the statement has run and been reset.
  Stmt& bind_static(int idx, std::string_view text);
  Stmt& bind_blob_static(int idx, std::string_view bytes);

  // Advances to the next row; false when the statement is done.
  bool step();
  // Runs a statement that returns no rows (or whose rows are not wanted).
  void run();
  // Resets the statement and clears its bindings so it can run again.
  void reset();

  int64_t col_int(int col) const;
  std::string_view col_text(int col) const;  // valid until the next step
  std::string_view col_blob(int col) const;  // valid until the next step
  bool col_is_null(int col) const;
  bool col_is_blob(int col) const;

 private:
  Connection* conn_;
  std::weak_ptr<void> alive_;  // expires when the connection closes
  sqlite3_stmt* stmt_;
  bool owned_;   // not from the cache (the cached one was busy)
  bool* busy_ = nullptr;  // the cache entry's flag, cleared when this Stmt dies
  bool writes_;  // first keyword changes data: begin a transaction first
  bool started_ = false;
};

class Connection {
 public:
  // Opens (creating if needed) the database file; applies no settings.
  // Throws DbError with SQLite's message.
  explicit Connection(const std::string& path);
  // Opens the existing file at path for reading only, as it is: through its
  // write-ahead log (mode=ro), or with immutable, without the log and the
  // shared memory, as a file nobody changes. Applies no settings.
  static std::unique_ptr<Connection> open_read_only(const std::string& path, bool immutable);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a script of one or more statements, with the transaction rule.
  void exec(std::string_view sql);
  Stmt prepare(std::string_view sql) { return Stmt(*this, sql); }

  // Commits the open transaction, if any.
  void commit();
  // Discards the open transaction, if any.
  void rollback();
  bool in_transaction() const;

  int64_t last_insert_rowid() const;
  int changes() const;
  // Rows changed by this connection since it opened.
  int64_t total_changes() const;
  // A number no other connection of this process shares, ever.
  uint64_t serial() const { return serial_; }
  sqlite3* raw() const { return db_; }
  const std::string& path() const { return path_; }

  // Begins a transaction if none is open (used before statements that change data).
  void begin_if_needed();
  // Begins a transaction that holds the write lock from its start (waiting
  // for another writer as the busy timeout allows), so that what it reads
  // cannot change before it writes. None may be open.
  void begin_write();
  // Hands the page cache's unused pages back to the heap. A long writer that
  // never reads its pages again (the import) calls it after each commit, so
  // the next book reuses the same memory instead of growing the heap by a
  // fresh page for every page written.
  void release_memory();
  // Whatever a subsystem keeps open for as long as this connection is, and
  // closes with it (the bigram index keeps its reader here).
  std::shared_ptr<void>& companion() { return companion_; }
  // From now on, the ids of the book_clean rows that a transaction inserts,
  // replaces or deletes are collected and told to the clean-write observers
  // around its commit (library connections only).
  void watch_clean_writes();
  // Throws DbError with the connection's current message.
  [[noreturn]] void fail(int rc) const;
  // As fail, with the message already read.
  [[noreturn]] void fail_with(int rc, const std::string& msg) const;

 private:
  friend class Stmt;
  // The cached statement for sql, marked busy; nullptr when it is busy
  // already. busy receives the flag to clear.
  sqlite3_stmt* cached_stmt(std::string_view sql, bool*& busy);

  Connection() = default;

  sqlite3* db_ = nullptr;
  std::string path_;
  uint64_t serial_ = 0;
  // Statements borrowed from the cache check this before they touch the
  // connection again, so one that outlives its connection is harmless.
  std::shared_ptr<void> alive_ = std::make_shared<int>(0);
  struct CacheEntry {
    sqlite3_stmt* stmt;
    bool busy;
  };
  std::unordered_map<std::string, CacheEntry> cache_;
  std::shared_ptr<void> companion_;
  bool watching_ = false;
  std::vector<int64_t> clean_changed_;  // book_clean rows changed by the open transaction
};

// One transaction of a connection, ended on every path out of a scope:
// commit() commits it, and a guard that dies uncommitted (an exception, an
// early return) rolls it back. It covers the transaction the connection has
// open when the guard is made, or else the one the connection's first write
// begins (the transaction rule at the top); made with Begin::write_lock, it
// begins one at once with begin_write. A rollback that fails in the
// destructor is swallowed, so that the error that ended the work early is
// the one that rises; the transaction then ends when the connection closes.
class Transaction {
 public:
  enum class Begin { on_first_write, write_lock };
  explicit Transaction(Connection& conn, Begin begin = Begin::on_first_write);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits. Should the commit fail, the guard still rolls back when it dies.
  void commit();
  // Rolls back now; a failure rises (and the guard tries again when it dies).
  void rollback();

 private:
  Connection& conn_;
  bool ended_ = false;
};

// Whoever keeps something made from the cleaned-text records (the clean
// caches, the bigram index) learns here which records a transaction changed:
// before_commit just before a transaction that changed some commits, on the
// committing thread; after_commit once it has ended, committed or not.
// Neither may throw. A change made with a single statement that empties the
// whole table is not seen (SQLite reports no rows for it): whoever empties
// book_clean empties what was made from it.
class CleanWriteObserver {
 public:
  virtual ~CleanWriteObserver() = default;
  virtual void before_commit(Connection& conn, const std::vector<int64_t>& ids) noexcept = 0;
  virtual void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept = 0;
};
// Observers live as long as the process; each is told in the order added.
void add_clean_write_observer(CleanWriteObserver* observer);

// The message of a damaged database file (SQLite's detail included): what
// is damaged and what helps.
std::string damage_text(const std::string& db_path, const std::string& detail);

// The path as connections are keyed: redundant separators and "." and ".."
// steps collapsed; on Windows "/" becomes "\". Letter case is kept.
std::string normalize_db_path(const std::string& path);

// How both database files are written: through the write-ahead log, synced
// at checkpoints only, and waiting up to busy_ms for another writer.
void use_wal(Connection& conn, int busy_ms);

// The column names of table, in order; empty when there is no such table.
std::vector<std::string> table_columns(Connection& conn, const std::string& table);

// The memory a library connection works with: its page cache and the
// mapped part of the file (smaller in a 32-bit process). Every connection
// starts with these; a light-mode search lowers them for a while.
void use_library_memory_settings(Connection& conn);

// head (ending in "IN (") followed by n placeholders and ")": the text of
// a statement that takes a list of n values.
std::string sql_in_list(std::string_view head, size_t n);

// The file of the connection's main database, or nothing (in-memory, error).
std::optional<std::string> _conn_db_path(Connection& conn);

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

// Size in bytes of the connection's main database file; 0 if unknown.
int64_t _db_size(Connection& conn);

// Commits, runs VACUUM and measures the main file before and after.
std::pair<int64_t, int64_t> optimize_and_vacuum(Connection& conn);

// Moves committed pages from the write-ahead log into the database file on a
// thread of its own, so that a long writer does not stop to do it at every
// automatic checkpoint. The writer calls committed() after each commit; the
// thread then runs a passive checkpoint, which never waits for the writer
// nor blocks readers. With the log emptied between commits, the writer
// starts it over from the beginning and writes into file pages already
// cached. Whatever is left when it stops is the automatic checkpoint's, as
// it would be without this. Failures are ignored the same way. The thread
// runs below normal priority, beside the threads that prepare the books.
//
// This needs SQLite 3.51.3 or later: before it, a checkpoint on one
// connection racing the reset of the log by another's commit could corrupt
// the database (the build refuses an older SQLite).
class WalCheckpointer {
 public:
  explicit WalCheckpointer(std::string db_path);
  ~WalCheckpointer();  // stops and joins the thread
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;
  void committed();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Called after the last file of an import: commit what is open (the folder
// moves of files skipped as unchanged). A large import ends with the first
// and a small one with the second; they do the same, and stay two so that
// the import says which kind it was after the phase text it shows. (The
// import begins with bulk_import_begin, clean_cache.h, which empties the
// caches.)
void bulk_import_end(Connection& conn);
void bulk_import_end_light(Connection& conn);

}  // namespace quillora
