// A connection to a database file (Connection), the transaction rule, and
// a transaction that ends on every path out of a scope (Transaction).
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
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace quillora {

class RowWriteObserver;
class Stmt;

// True when the process's pointers are 32 bits wide: such a process keeps
// smaller caches and builds no bigram index for large libraries.
constexpr bool IS_32BIT = sizeof(void*) < 8;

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
  Stmt prepare(std::string_view sql);  // defined with Stmt (statement.h)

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
  // From now on, the ids of the rows of table (of the main database; the
  // name must live as long as the connection) that a transaction inserts,
  // replaces or deletes are collected and told to observer around its
  // commit. A connection watches one table: a second call changes nothing.
  void watch_row_writes(const char* table, RowWriteObserver* observer);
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
  const char* watched_table_ = nullptr;
  RowWriteObserver* row_observer_ = nullptr;
  std::vector<int64_t> rows_changed_;  // rows of the watched table changed by the open transaction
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

// What a connection that watches a table's rows (watch_row_writes) tells of
// the rows a transaction changed (ids ascending, without repeats):
// before_commit just before a transaction that changed some commits, on the
// committing thread, and after_commit once it has ended, committed or not.
// When before_commit throws, the commit does not happen and the error rises
// from it. after_commit may not throw. A change made with a single
// statement that empties the whole table is not seen (SQLite reports no
// rows for it).
class RowWriteObserver {
 public:
  virtual ~RowWriteObserver() = default;
  virtual void before_commit(Connection& conn, const std::vector<int64_t>& ids) = 0;
  virtual void after_commit(Connection& conn, const std::vector<int64_t>& ids, bool committed) noexcept = 0;
};

// Whether a statement changes data, judged by its first keyword as the
// transaction rule asks: INSERT, UPDATE, DELETE and REPLACE begin one.
bool statement_writes(std::string_view sql);

// The message of a damaged database file (SQLite's detail included): what
// is damaged and what helps.
std::string damage_text(const std::string& db_path, const std::string& detail);

// The path as connections are keyed: redundant separators and "." and ".."
// steps collapsed; on Windows "/" becomes "\". Letter case is kept.
std::string normalize_db_path(const std::string& path);

// How both database files are written: through the write-ahead log, synced
// at checkpoints only, and waiting up to busy_ms for another writer.
void use_wal(Connection& conn, int busy_ms);

// head (ending in "IN (") followed by n placeholders and ")": the text of
// a statement that takes a list of n values.
std::string sql_in_list(std::string_view head, size_t n);

}  // namespace quillora
