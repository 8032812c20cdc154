// The library's connections, one per thread: opened with the library's
// settings and schema, handed out again while alive, closed with the
// thread; and the reading connection of a library that may not be written.
#include "store/thread_conns.h"

#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "quillora/conn_scope.h"
#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/statement.h"
#include "util/thread_object.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace quillora {

namespace {

std::mutex SETUPS_LOCK;
std::vector<void (*)(Connection&)>& setups() {
  static std::vector<void (*)(Connection&)> list;
  return list;
}

}  // namespace

void add_library_conn_setup(void (*setup)(Connection& conn)) {
  std::lock_guard<std::mutex> lock(SETUPS_LOCK);
  setups().push_back(setup);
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
  std::vector<void (*)(Connection&)> setup;
  {
    std::lock_guard<std::mutex> lock(SETUPS_LOCK);
    setup = setups();
  }
  for (auto* each : setup) each(*conn);

  upgrade_schema(*conn);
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

ConnScope::~ConnScope() {
  try {
    close_thread_conn(db_path_);
  } catch (...) {
    // Silent: the work's outcome is already known; closing only tidies up.
  }
}

void ConnScope::close() { close_thread_conn(db_path_); }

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

}  // namespace quillora
