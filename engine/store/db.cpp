// Library database: the schema, the connection wrapper, per-thread
// connections and maintenance (compaction, the end of a bulk import).
#include "store/db.h"

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>

#include "quillora/error.h"
#include "quillora/paths.h"
#include "util/thread_priority.h"
#include "util/thread_object.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillora {

const char* const SCHEMA = R"SQL(
CREATE TABLE IF NOT EXISTS books (
    id INTEGER PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    folder TEXT DEFAULT '',
    size INTEGER DEFAULT 0,
    encoding TEXT DEFAULT '',
    line_count INTEGER DEFAULT 0,
    char_count INTEGER DEFAULT 0,
    mtime INTEGER DEFAULT 0
);
CREATE TABLE IF NOT EXISTS lines (
    id INTEGER PRIMARY KEY,
    file_id INTEGER NOT NULL,
    line_no INTEGER NOT NULL,
    text TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_lines_file ON lines(file_id, line_no);
CREATE TABLE IF NOT EXISTS norm_map (
    gid INTEGER PRIMARY KEY,
    chars TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT
);
CREATE TABLE IF NOT EXISTS dirs (
    path TEXT PRIMARY KEY,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS book_clean (
    file_id INTEGER PRIMARY KEY,
    text TEXT NOT NULL,
    offsets BLOB NOT NULL,
    chars TEXT NOT NULL DEFAULT ''
);
)SQL";

namespace {

// Whether a statement changes data, judged by its first keyword as the
// transaction rule asks: INSERT, UPDATE, DELETE and REPLACE begin one.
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

// ---------------------------------------------------------------------------
// Clean-write observers

namespace {

std::mutex OBSERVERS_LOCK;
std::vector<CleanWriteObserver*>& observers() {
  static std::vector<CleanWriteObserver*> list;
  return list;
}

std::vector<CleanWriteObserver*> observers_now() {
  std::lock_guard<std::mutex> lock(OBSERVERS_LOCK);
  return observers();
}

}  // namespace

void add_clean_write_observer(CleanWriteObserver* observer) {
  std::lock_guard<std::mutex> lock(OBSERVERS_LOCK);
  observers().push_back(observer);
}

// ---------------------------------------------------------------------------
// Stmt

Stmt::Stmt(Connection& conn, std::string_view sql)
    : conn_(&conn), alive_(conn.alive_), stmt_(nullptr), owned_(false) {
  stmt_ = conn.cached_stmt(sql, busy_);
  if (!stmt_) {
    // The cached copy is in use further up the stack; take a private one.
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(conn.db_, sql.data(), static_cast<int>(sql.size()), &stmt_, &tail);
    if (rc != SQLITE_OK) conn.fail(rc);
    owned_ = true;
  }
  writes_ = statement_writes(sql);
}

Stmt::Stmt(Stmt&& other) noexcept
    : conn_(other.conn_),
      alive_(std::move(other.alive_)),
      stmt_(other.stmt_),
      owned_(other.owned_),
      busy_(other.busy_),
      writes_(other.writes_),
      started_(other.started_) {
  other.stmt_ = nullptr;
}

Stmt::~Stmt() {
  if (!stmt_) return;
  if (owned_) {
    sqlite3_finalize(stmt_);  // legal even after the connection closed
  } else if (!alive_.expired()) {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    *busy_ = false;
  }
}

Stmt& Stmt::bind(int idx, int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, idx, value);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind(int idx, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_blob(int idx, const void* data, size_t size) {
  // A zero-length blob must still be a blob, not NULL: give SQLite a
  // non-null pointer.
  static const char empty = 0;
  int rc = sqlite3_bind_blob64(stmt_, idx, size ? data : &empty, size, SQLITE_TRANSIENT);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_static(int idx, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, idx, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

Stmt& Stmt::bind_blob_static(int idx, std::string_view bytes) {
  static const char empty = 0;
  int rc = sqlite3_bind_blob64(stmt_, idx, bytes.empty() ? &empty : bytes.data(), bytes.size(), SQLITE_STATIC);
  if (rc != SQLITE_OK) conn_->fail(rc);
  return *this;
}

bool Stmt::step() {
  if (!started_) {
    if (writes_) conn_->begin_if_needed();
    started_ = true;
  }
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  sqlite3_reset(stmt_);
  started_ = false;
  conn_->fail(rc);
}

void Stmt::run() {
  while (step()) {
  }
}

void Stmt::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  started_ = false;
}

int64_t Stmt::col_int(int col) const { return sqlite3_column_int64(stmt_, col); }

std::string_view Stmt::col_text(int col) const {
  const unsigned char* p = sqlite3_column_text(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

std::string_view Stmt::col_blob(int col) const {
  const void* p = sqlite3_column_blob(stmt_, col);
  int n = sqlite3_column_bytes(stmt_, col);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string_view();
}

bool Stmt::col_is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
bool Stmt::col_is_blob(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_BLOB; }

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

void Connection::watch_clean_writes() {
  if (watching_) return;
  watching_ = true;
  sqlite3_update_hook(
      db_,
      [](void* self, int, const char* db, const char* table, sqlite3_int64 rowid) {
        if (std::strcmp(table, "book_clean") == 0 && std::strcmp(db, "main") == 0)
          static_cast<Connection*>(self)->clean_changed_.push_back(rowid);
      },
      this);
  // A transaction that SQLite rolls back by itself (an error that ends it)
  // changed nothing.
  sqlite3_rollback_hook(db_, [](void* self) { static_cast<Connection*>(self)->clean_changed_.clear(); }, this);
}

void Connection::commit() {
  if (sqlite3_get_autocommit(db_)) return;
  if (clean_changed_.empty()) {
    int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc);
    return;
  }
  std::vector<int64_t> ids = std::move(clean_changed_);
  clean_changed_.clear();
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  const std::vector<CleanWriteObserver*> told = observers_now();
  for (CleanWriteObserver* o : told) o->before_commit(*this, ids);
  int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  const bool committed = rc == SQLITE_OK;
  for (CleanWriteObserver* o : told) o->after_commit(*this, ids, committed);
  if (!committed) {
    // The transaction is still open (a busy commit); its changes stay to
    // be told at its next commit.
    if (!sqlite3_get_autocommit(db_)) clean_changed_.insert(clean_changed_.end(), ids.begin(), ids.end());
    fail(rc);
  }
}

void Connection::rollback() {
  if (!sqlite3_get_autocommit(db_)) {
    int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    clean_changed_.clear();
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
// Per-thread connections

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

std::vector<std::string> table_columns(Connection& conn, const std::string& table) {
  std::vector<std::string> out;
  Stmt s(conn, "PRAGMA table_info(" + table + ")");
  while (s.step()) out.emplace_back(s.col_text(1));
  return out;
}

void use_library_memory_settings(Connection& conn) {
  conn.exec(IS_32BIT ? "PRAGMA mmap_size=134217728" : "PRAGMA mmap_size=1073741824");
  conn.exec(IS_32BIT ? "PRAGMA cache_size=-20000" : "PRAGMA cache_size=-262144");
}

namespace {

struct ThreadConns {
  std::unordered_map<std::string, std::unique_ptr<Connection>> by_path;
  // Connections left open are closed (and their open transactions
  // discarded) when the thread ends.
  ~ThreadConns() = default;
};

ThreadConns& thread_conns() {
  return thread_object<ThreadConns>();
}

bool connection_alive(Connection& conn) {
  // The test a cached connection must pass before it is handed out again.
  try {
    Stmt s(conn, "SELECT 1");
    return s.step();
  } catch (const DbError& e) {
    if (e.code() == SQLITE_MISUSE) return false;
    throw;
  }
}

std::unique_ptr<Connection> open_tuned(const std::string& db_path) {
  auto conn = std::make_unique<Connection>(db_path);
  // A new library gets 16 KiB pages (an existing one keeps its own). An
  // import writes each book's lines, record and index entries in one
  // commit, so every page goes through the log and the checkpoint once:
  // four times fewer pages than the default mean fewer frames, splits and
  // system calls, and books are written about an eighth faster. Larger
  // pages gain nothing more, since each commit also rewrites whole pages of
  // the books table and its indexes. (The page size must be set before the
  // log is.)
  conn->exec("PRAGMA page_size=16384");
  use_wal(*conn, 30000);
  conn->exec("PRAGMA temp_store=MEMORY");
  use_library_memory_settings(*conn);
  conn->exec(SCHEMA);
  conn->watch_clean_writes();

  auto has_column = [&](const char* table, const char* column, bool& table_exists) {
    const std::vector<std::string> columns = table_columns(*conn, table);
    table_exists = !columns.empty();
    return std::find(columns.begin(), columns.end(), column) != columns.end();
  };
  bool exists = false;
  if (!has_column("books", "folder", exists)) {
    conn->exec("ALTER TABLE books ADD COLUMN folder TEXT DEFAULT ''");
    conn->commit();
  }
  if (!has_column("book_clean", "chars", exists) && exists) {
    conn->exec("ALTER TABLE book_clean ADD COLUMN chars TEXT DEFAULT ''");
    conn->commit();
  }
  return conn;
}

}  // namespace

Connection& get_conn(const std::string& db_path) {
  const std::string key = normalize_db_path(db_path);
  auto& table = thread_conns().by_path;
  auto it = table.find(key);
  if (it != table.end()) {
    if (connection_alive(*it->second)) return *it->second;
    table.erase(it);
  }

  std::filesystem::path dir = to_path(key).parent_path();
  if (!dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
      std::filesystem::create_directories(dir, ec);
      if (ec) throw Error("无法创建数据库目录 " + from_path(dir) + ": " + ec.message());
    }
  }

  std::unique_ptr<Connection> conn;
  try {
    conn = open_tuned(key);
  } catch (const DbError& e) {
    throw Error("SQLite 错误 (" + key + "): " + e.what());
  } catch (const std::exception& e) {
    throw Error("无法连接数据库 (" + key + "): " + e.what());
  }
  Connection& ref = *conn;
  table[key] = std::move(conn);
  return ref;
}

void close_thread_conn(const std::string& db_path) {
  auto& table = thread_conns().by_path;
  table.erase(normalize_db_path(db_path));
}

namespace {

bool writable(const std::filesystem::path& p) {
#ifdef _WIN32
  return _waccess(p.c_str(), 2) == 0;
#else
  return ::access(p.c_str(), W_OK) == 0;
#endif
}

// Whether committed changes wait in the library's write-ahead log, which
// an immutable open would not see.
bool log_holds_changes(const std::string& db_path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(to_path(db_path + "-wal"), ec);
  return !ec && size > 0;
}

}  // namespace

Connection& get_reading_conn(const std::string& db_path) {
  try {
    return get_conn(db_path);
  } catch (const Error& e) {
    const std::string key = normalize_db_path(db_path);
    const std::filesystem::path file = to_path(key);
    const std::filesystem::path dir = file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
    std::error_code ec;
    // Only a library that exists and may not be written is opened another
    // way; any other failure is the one to report.
    if (!std::filesystem::is_regular_file(file, ec) || (writable(dir) && writable(file))) throw;
    std::string last = e.what();
    for (const bool immutable : {false, true}) {
      if (immutable && log_holds_changes(key)) break;
      try {
        std::unique_ptr<Connection> conn = Connection::open_read_only(key, immutable);
        sqlite3_busy_timeout(conn->raw(), 30000);
        conn->exec("PRAGMA temp_store=MEMORY");
        use_library_memory_settings(*conn);
        // Read once now, so that a library this way cannot read either
        // fails here with the cause.
        Stmt probe(*conn, "SELECT COUNT(*) FROM books");
        probe.step();
        probe.reset();
        Connection& ref = *conn;
        thread_conns().by_path[key] = std::move(conn);
        return ref;
      } catch (const DbError& again) {
        last = again.what();
      }
    }
    throw Error("无法打开书库 " + key + "：所在文件夹或书库文件不可写入，以只读方式也无法读取（" + last + "）");
  }
}

std::string check_library(Connection& conn, const std::function<bool()>& stop) {
  // SQLite's quick check names a damaged b-tree by its root page; the
  // schema gives the table (or the table of the index) that owns it.
  if (stop && stop()) return std::string();
  std::vector<std::string> problems;
  struct Handler {
    Connection& conn;
    explicit Handler(Connection& c, const std::function<bool()>* stop) : conn(c) {
      if (stop && *stop) {
        sqlite3_progress_handler(
            conn.raw(), 1000,
            [](void* f) -> int {
              try {
                return (*static_cast<const std::function<bool()>*>(f))() ? 1 : 0;
              } catch (...) {
                return 0;  // a predicate that fails asks for nothing
              }
            },
            const_cast<std::function<bool()>*>(stop));
      }
    }
    ~Handler() { sqlite3_progress_handler(conn.raw(), 0, nullptr, nullptr); }
  } handler(conn, &stop);
  try {
    // Each problem on a line of its own (a row may hold several), without
    // the heading that names the schema.
    Stmt s(conn, "PRAGMA quick_check(20)");
    while (s.step()) {
      const std::string_view row = s.col_text(0);
      if (row == "ok") continue;
      size_t start = 0;
      while (start <= row.size()) {
        size_t end = row.find('\n', start);
        if (end == std::string_view::npos) end = row.size();
        const std::string_view line = row.substr(start, end - start);
        if (!line.empty() && !line.starts_with("***")) problems.emplace_back(line);
        start = end + 1;
      }
    }
  } catch (const DbError& e) {
    if (e.code() == SQLITE_INTERRUPT && stop && stop()) return std::string();
    throw;
  }
  if (problems.empty()) return std::string();
  std::vector<int64_t> roots;
  for (const std::string& p : problems) {
    for (size_t at = p.find("Tree "); at != std::string::npos; at = p.find("Tree ", at + 5)) {
      int64_t root = 0;
      size_t k = at + 5;
      while (k < p.size() && std::isdigit(static_cast<unsigned char>(p[k]))) root = root * 10 + (p[k++] - '0');
      if (k > at + 5) roots.push_back(root);
    }
  }
  static const std::pair<const char*, const char*> WHAT[] = {
      {"books", "书目"},           {"lines", "书的原文（各行）"}, {"book_clean", "检索用的清理文本"},
      {"norm_map", "字组映射"},    {"dirs", "文件夹"},           {"meta", "书库信息"}};
  std::vector<std::string> parts;
  for (int64_t root : roots) {
    Stmt t(conn, "SELECT tbl_name FROM sqlite_schema WHERE rootpage = ?");
    t.bind(1, root);
    std::string part = "数据库结构";
    if (t.step()) {
      const std::string table(t.col_text(0));
      part = table;
      for (const auto& [name, what] : WHAT)
        if (table == name) part = std::string(what) + "（" + name + "）";
    }
    if (std::find(parts.begin(), parts.end(), part) == parts.end()) parts.push_back(part);
  }
  std::string where;
  for (const std::string& p : parts) where += (where.empty() ? "" : "、") + p;
  std::string detail;
  for (size_t k = 0; k < problems.size() && k < 3; ++k) detail += (k ? "\n" : "") + problems[k];
  if (problems.size() > 3) detail += "\n……";
  if (where.empty()) where = "数据库页面";
  return "书库数据库 " + conn.path() + " 已损坏，受损的部分：" + where + "。部分书籍可能无法打开或检索。\n\n" +
         "补救办法：用“重建全部索引”从原始 TXT 文件重新导入全部书籍；或关闭程序，用备份的 library.db 替换当前文件。\n\n" +
         "检查结果：" + detail;
}

// ---------------------------------------------------------------------------
// Maintenance

CleanState clean_state(Connection& conn) {
  thread_local uint64_t memo_conn = 0;
  thread_local int64_t memo_version = -1, memo_changes = -1;
  struct MemoTag;
  CleanState& memo = thread_object<CleanState, MemoTag>();
  int64_t version = -1;  // unknown: count again
  try {
    Stmt v(conn, "PRAGMA data_version");
    if (v.step()) version = v.col_int(0);
  } catch (const DbError&) {
    // Recorded as an unknown version: the records are counted again.
  }
  if (version >= 0 && memo_conn == conn.serial() && memo_version == version && memo_changes == conn.total_changes())
    return memo;
  // octet_length reads a value's size from its record header, not the value.
  Stmt s(conn,
         "SELECT COUNT(*), TOTAL(octet_length(text)) + TOTAL(octet_length(offsets)) + TOTAL(octet_length(chars)) "
         "FROM book_clean");
  s.step();  // an aggregate always has its row
  memo = CleanState{s.col_int(0), s.col_int(1)};
  memo_conn = conn.serial();
  memo_version = version;
  memo_changes = conn.total_changes();
  return memo;
}

std::optional<std::string> _conn_db_path(Connection& conn) {
  try {
    Stmt s(conn, "PRAGMA database_list");
    while (s.step()) {
      if (s.col_text(1) == "main") {
        std::string file(s.col_text(2));
        if (file.empty()) return std::nullopt;
        return file;
      }
    }
  } catch (const std::exception&) {
    // Not known: the caller is told there is no file.
  }
  return std::nullopt;
}

int64_t _db_size(Connection& conn) {
  try {
    Stmt s(conn, "PRAGMA database_list");
    if (!s.step()) return 0;
    std::string file(s.col_text(2));
    if (file.empty()) return 0;
    std::error_code ec;
    auto size = std::filesystem::file_size(to_path(file), ec);
    return ec ? 0 : static_cast<int64_t>(size);
  } catch (const std::exception&) {
    return 0;
  }
}

std::pair<int64_t, int64_t> optimize_and_vacuum(Connection& conn) {
  int64_t before = _db_size(conn);
  conn.commit();
  try {
    conn.exec("VACUUM");
  } catch (const DbError& e) {
    throw Error(std::string("数据库压缩失败（数据已删除，仅空间未回收）：") + e.what());
  }
  conn.commit();
  int64_t after = _db_size(conn);
  return {before, after};
}

struct WalCheckpointer::State {
  std::string db_path;
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  bool pending = false;
  std::thread thread;
};

WalCheckpointer::WalCheckpointer(std::string db_path) : state_(std::make_unique<State>()) {
  state_->db_path = std::move(db_path);
  State* st = state_.get();
  st->thread = std::thread([st] {
    // The pages it copies are safe in the log already: the writer and the
    // threads that prepare its books come first. Should it fall behind,
    // the writer's own automatic checkpoint bounds the log.
    below_normal_thread_priority();
    sqlite3* db = nullptr;
    try {
      db = get_conn(st->db_path).raw();
    } catch (const std::exception&) {
      // No checkpoints from here; the writer's automatic ones remain.
    }
    std::unique_lock<std::mutex> lock(st->mu);
    while (true) {
      st->cv.wait(lock, [st] { return st->stop || st->pending; });
      if (st->stop) break;
      st->pending = false;
      if (!db) continue;
      lock.unlock();
      // A busy or failed checkpoint leaves the pages to the next one.
      sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      lock.lock();
    }
    lock.unlock();
    try {
      close_thread_conn(st->db_path);
    } catch (const std::exception&) {
      // Closing cannot fail in a way that matters: the thread ends.
    }
  });
}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stop = true;
  }
  state_->cv.notify_one();
  state_->thread.join();
}

void WalCheckpointer::committed() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->pending = true;
  }
  state_->cv.notify_one();
}

void bulk_import_end(Connection& conn) { conn.commit(); }

void bulk_import_end_light(Connection& conn) { conn.commit(); }

}  // namespace quillora
