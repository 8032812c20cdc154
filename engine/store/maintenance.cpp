// The library file as a whole: its name and size, the quick check for
// damage, compaction, the checkpointer of an import's write-ahead log, the
// end of a bulk import.
#include "store/maintenance.h"

#include <sqlite3.h>

#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <functional>
#include <mutex>
#include <thread>

#include "quillora/error.h"
#include "quillora/paths.h"
#include "store/connection.h"
#include "store/statement.h"
#include "store/thread_conns.h"
#include "util/thread_priority.h"

namespace quillora {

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
