// The connection wrapper: opening, the transaction rule, commits and what
// they tell of a watched table's rows, the errors SQLite reports
// (a full disk, a damaged file), and the settings and names every
// connection shares.
#include "store/connection.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "quillora/error.h"
#include "quillora/paths.h"

namespace quillora {

bool statement_writes(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size()) {
    unsigned char c = static_cast<unsigned char>(sql[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (sql.compare(i, 2, "--") == 0) {
      size_t nl = sql.find('\n', i);
      i = nl == std::string_view::npos ? sql.size() : nl + 1;
    } else if (sql.compare(i, 2, "/*") == 0) {
      size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  size_t j = i;
  while (j < sql.size() && std::isalpha(static_cast<unsigned char>(sql[j]))) ++j;
  std::string word(sql.substr(i, j - i));
  for (char& ch : word) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE";
}

namespace {

// Process-wide SQLite configuration, before the first connection opens:
// connections are never shared between threads, so SQLite's own per-
// connection mutexes are not needed, and its memory statistics (a global
// mutex around every allocation) are not used.
void configure_sqlite_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

}  // namespace

namespace {
std::atomic<uint64_t> damage_count{0};
}  // namespace

uint64_t damage_seen() { return damage_count.load(); }

std::string damage_text(const std::string& db_path, const std::string& detail) {
  const std::string name = from_path(to_path(db_path).filename());
  return "数据库文件 " + db_path + " 已损坏（" + detail + "）。可在窗口中用“重建全部索引”从原始文件重新导入全部书籍，或关闭程序后换回备份的 " +
         name + "。";
}

// ---------------------------------------------------------------------------
// Connection

namespace {
uint64_t new_serial() {
  static std::atomic<uint64_t> next_serial{1};
  return next_serial.fetch_add(1);
}
}  // namespace

Connection::Connection(const std::string& path) : path_(path) {
  serial_ = new_serial();
  configure_sqlite_once();
  int rc = sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    sqlite3_close_v2(db_);
    db_ = nullptr;
    throw DbError(msg, rc);
  }
  sqlite3_extended_result_codes(db_, 0);
}

std::unique_ptr<Connection> Connection::open_read_only(const std::string& path, bool immutable) {
  // The file's name as a URI: characters outside the unreserved set are
  // written as %XX, so that none of them (?, #, %) is taken for URI syntax.
  std::string uri = "file:";
  static constexpr char HEX[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~' || c >= 0x80) {
      uri += static_cast<char>(c);
    } else {
      uri += '%';
      uri += HEX[c >> 4];
      uri += HEX[c & 15];
    }
  }
  uri += immutable ? "?immutable=1" : "?mode=ro";
  auto conn = std::unique_ptr<Connection>(new Connection());
  conn->path_ = path;
  conn->serial_ = new_serial();
  configure_sqlite_once();
  int rc = sqlite3_open_v2(uri.c_str(), &conn->db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) conn->fail(rc);
  sqlite3_extended_result_codes(conn->db_, 0);
  return conn;
}

Connection::~Connection() {
  for (auto& [sql, entry] : cache_) sqlite3_finalize(entry.stmt);
  cache_.clear();
  // Closing rolls back whatever was not committed.
  if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc) const {
  std::string msg = sqlite3_errmsg(db_);
  if (msg.empty() || msg == "not an error") msg = sqlite3_errstr(rc);
  fail_with(rc, msg);
}

void Connection::fail_with(int rc, const std::string& msg) const {
  // A write that found no room: SQLite says so itself, or reports an I/O
  // error whose cause the system gives (no space, over quota, a file grown
  // past what the file system or the process may write).
  const int sys = sqlite3_system_errno(db_);
  const bool no_room = rc == SQLITE_FULL || (rc == SQLITE_IOERR && (sys == ENOSPC || sys == EFBIG
#ifdef EDQUOT
                                                                     || sys == EDQUOT
#endif
                                                                     ));
  if (no_room) {
    const std::string dir = from_path(to_path(path_).parent_path());
    throw DbError("磁盘空间不足，无法写入 " + dir + "，请腾出空间后再试（" + msg + "）", DB_DISK_FULL);
  }
  if (rc == SQLITE_CORRUPT) {
    damage_count.fetch_add(1);
    throw DbError(damage_text(path_, msg), rc);
  }
  throw DbError(msg, rc);
}

sqlite3_stmt* Connection::cached_stmt(std::string_view sql, bool*& busy) {
  auto it = cache_.find(std::string(sql));
  if (it == cache_.end()) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt,
                                &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (!stmt) throw DbError("空的 SQL 语句", SQLITE_MISUSE);
    it = cache_.emplace(std::string(sql), CacheEntry{stmt, false}).first;
  }
  if (it->second.busy) return nullptr;
  it->second.busy = true;
  busy = &it->second.busy;  // map nodes stay put, so the flag's address does too
  return it->second.stmt;
}

void Connection::release_memory() { sqlite3_db_release_memory(db_); }

void Connection::begin_if_needed() {
  if (sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
  }
}

void Connection::begin_write() {
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) fail(rc);
}

void Connection::exec(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &stmt, &tail);
    if (rc != SQLITE_OK) fail(rc);
    if (!stmt) break;  // only white space or comments left
    if (statement_writes(std::string_view(p, static_cast<size_t>(tail - p)))) {
      try {
        begin_if_needed();
      } catch (...) {
        sqlite3_finalize(stmt);
        throw;
      }
    }
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE) {
      std::string msg = sqlite3_errmsg(db_);
      sqlite3_finalize(stmt);
      fail_with(rc, msg);
    }
    sqlite3_finalize(stmt);
    p = tail;
  }
}

void Connection::watch_row_writes(const char* table, RowWriteObserver* observer) {
  if (watched_table_) return;
  watched_table_ = table;
  row_observer_ = observer;
  sqlite3_update_hook(
      db_,
      [](void* self, int, const char* db, const char* table, sqlite3_int64 rowid) {
        Connection* conn = static_cast<Connection*>(self);
        if (std::strcmp(table, conn->watched_table_) == 0 && std::strcmp(db, "main") == 0)
          conn->rows_changed_.push_back(rowid);
      },
      this);
  // A transaction that SQLite rolls back by itself (an error that ends it)
  // changed nothing.
  sqlite3_rollback_hook(db_, [](void* self) { static_cast<Connection*>(self)->rows_changed_.clear(); }, this);
}

void Connection::commit() {
  if (sqlite3_get_autocommit(db_)) return;
  if (rows_changed_.empty()) {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    return;
  }
  std::vector<int64_t> ids = std::move(rows_changed_);
  rows_changed_.clear();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  row_observer_->before_commit(*this, ids);
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  const bool committed = rc == SQLITE_OK;
  row_observer_->after_commit(*this, ids, committed);
  if (!committed) {
    // The transaction is still open (a busy commit); its changes stay to
    // be told at its next commit.
    if (!sqlite3_get_autocommit(db_)) rows_changed_.insert(rows_changed_.end(), ids.begin(), ids.end());
    fail(rc);
  }
}

void Connection::rollback() {
  if (!sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    rows_changed_.clear();
    if (rc != SQLITE_OK) fail(rc);
  }
}

Transaction::Transaction(Connection& conn, Begin begin) : conn_(conn) {
  if (begin == Begin::write_lock) conn_.begin_write();
}

Transaction::~Transaction() {
  if (ended_) return;
  try {
    conn_.rollback();
  } catch (...) {
    // Swallowed: whatever left the scope early is what the caller learns.
  }
}

void Transaction::commit() {
  conn_.commit();
  ended_ = true;
}

void Transaction::rollback() {
  conn_.rollback();
  ended_ = true;
}

bool Connection::in_transaction() const { return !sqlite3_get_autocommit(db_); }
int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Connection::changes() const { return sqlite3_changes(db_); }
int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

// ---------------------------------------------------------------------------
// Settings and names

std::string sql_in_list(std::string_view head, size_t n) {
  std::string sql(head);
  sql.reserve(head.size() + 2 * n + 1);
  for (size_t k = 0; k < n; ++k) sql += k ? ",?" : "?";
  sql += ')';
  return sql;
}

std::string normalize_db_path(const std::string& path) {
  if (path.empty()) return path;
#ifdef _WIN32
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return normal_path(to_path(p));
#else
  return normal_path(to_path(path));
#endif
}

void use_wal(Connection& conn, int busy_ms) {
  sqlite3_busy_timeout(conn.raw(), busy_ms);
  conn.exec("PRAGMA journal_mode=WAL");
  conn.exec("PRAGMA synchronous=NORMAL");
}

}  // namespace quillora
