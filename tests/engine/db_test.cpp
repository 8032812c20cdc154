// Connections, schema, upgrades, transactions and maintenance.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "engine_internals.h"
#include "test_util.h"

using namespace quillora;

namespace {

// Tables and indexes share one name-sorted list, so a caller can compare it whole. The filter
// drops the objects SQLite makes for itself, such as the automatic indexes behind UNIQUE columns.
std::vector<std::string> schema_objects(Connection& c) {
  std::vector<std::string> out;
  Stmt s(c, "SELECT name FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' ORDER BY name");
  while (s.step()) out.emplace_back(s.col_text(0));
  return out;
}

// Returns a copy, because SQLite's column text is valid only while the statement lives, and it
// ends with this function.
std::string pragma_text(Connection& c, const char* sql) {
  Stmt s(c, sql);
  s.step();
  return std::string(s.col_text(0));
}

int64_t count(Connection& c, const std::string& sql) {
  Stmt s(c, sql);
  s.step();
  return s.col_int(0);
}

}  // namespace

TEST(Db, NewDirectoryGetsFileSchemaAndSettings) {
  test::TempDir dir;
  // Neither sub nor deeper exists yet, so opening has to create the whole chain of folders before
  // the file.
  std::string db = dir.file("sub/deeper/library.db");
  Connection& c = get_conn(db);
  EXPECT_TRUE(std::filesystem::exists(db));
  // An exact list: a table or index added to the schema has to be added here too, in name order.
  EXPECT_EQ(schema_objects(c),
            (std::vector<std::string>{"book_clean", "books", "dirs", "idx_lines_file", "lines", "meta", "norm_map"}));
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM books"), 0);
  EXPECT_EQ(pragma_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count(c, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(count(c, "PRAGMA temp_store"), 2);   // MEMORY
  // A negative cache_size counts KiB, not pages: -262144 is 256 MiB. mmap_size below counts bytes:
  // 134217728 is 128 MiB and 1073741824 is 1 GiB.
  EXPECT_EQ(count(c, "PRAGMA cache_size"), IS_32BIT ? -20000 : -262144);
  EXPECT_EQ(count(c, "PRAGMA mmap_size"), IS_32BIT ? 134217728 : 1073741824);
  EXPECT_EQ(count(c, "PRAGMA busy_timeout"), 30000);
  EXPECT_EQ(count(c, "PRAGMA page_size"), 16384);
  EXPECT_EQ(_conn_db_path(c), normalize_db_path(db));
  EXPECT_GT(_db_size(c), 0);
  close_thread_conn(db);
}

TEST(Db, OneConnectionPerThreadAndNormalizedPath) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  // The folder x is never created, so this form has to be reduced to the plain path without x
  // being there.
  std::string other_form = dir.str() + "/./x/../library.db";
  Connection* a = &get_conn(db);
  EXPECT_EQ(a, &get_conn(other_form));
  EXPECT_EQ(a, &get_conn(dir.str() + "//library.db"));

  Connection* from_other_thread = nullptr;
  test::JoinedThread([&] {
    from_other_thread = &get_conn(db);
    // Left open on purpose: it closes with its thread.
  }).join();
  // Only the address is compared; the other connection is gone once its thread has ended. This
  // thread's own is still open, so the two cannot have shared an address.
  EXPECT_NE(from_other_thread, a);

  close_thread_conn(db);
  close_thread_conn(dir.file("never-opened.db"));  // nothing to do
  Connection& fresh = get_conn(db);
  // WAL mode is stored in the file, but cache_size belongs to the connection, so the next line
  // shows that the settings are applied again on reopening.
  EXPECT_EQ(pragma_text(fresh, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(count(fresh, "PRAGMA cache_size"), IS_32BIT ? -20000 : -262144);
  close_thread_conn(db);
}

// A thread's work in a ConnScope leaves its connection closed however it
// ends, and closed before a catch around it runs: what it did not commit is
// discarded, and the next get_conn opens a connection anew.
TEST(Db, ConnScopeClosesTheThreadsConnectionHoweverTheWorkEnds) {
  test::TempDir dir;
  const std::string db = dir.file("library.db");
  test::JoinedThread([&] {
    // Serials are compared rather than addresses, since a new connection may be placed where a
    // closed one lay.
    uint64_t serial = 0;
    auto work = [&](bool fail) {
      ConnScope scope(db);
      Connection& c = get_conn(db);
      serial = c.serial();
      c.prepare("INSERT INTO dirs (path, name) VALUES ('a', 'a')").run();  // never committed
      if (fail) throw std::runtime_error("the work failed");
    };
    work(false);
    // This get_conn opens a connection outside any scope; the work(true) below picks it up, and
    // its scope must close that one as well.
    EXPECT_NE(get_conn(db).serial(), serial);
    try {
      work(true);
      ADD_FAILURE() << "the work did not throw";
    } catch (const std::runtime_error&) {
      EXPECT_NE(get_conn(db).serial(), serial) << "still open when the catch ran";
    }
    EXPECT_EQ(count(get_conn(db), "SELECT COUNT(*) FROM dirs"), 0);
    {
      ConnScope scope(db);
      serial = get_conn(db).serial();
      scope.close();
      EXPECT_NE(get_conn(db).serial(), serial) << "close() closes at once";
    }
  }).join();
}

TEST(Db, TransactionsBeginOnWritesOnlyAndCloseDiscards) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& c = get_conn(db);
  count(c, "SELECT COUNT(*) FROM books");
  EXPECT_FALSE(c.in_transaction());
  c.prepare("INSERT INTO dirs (path, name) VALUES ('a', 'a')").run();
  EXPECT_TRUE(c.in_transaction());
  close_thread_conn(db);  // uncommitted: gone

  Connection& c2 = get_conn(db);
  EXPECT_EQ(count(c2, "SELECT COUNT(*) FROM dirs"), 0);
  // REPLACE counts as a write like INSERT. Both statements land in one transaction, so the single
  // commit keeps both rows, and the count after reopening is 2.
  c2.exec("INSERT INTO dirs (path, name) VALUES ('b', 'b'); REPLACE INTO dirs (path, name) VALUES ('c', 'c')");
  EXPECT_TRUE(c2.in_transaction());
  c2.commit();
  EXPECT_FALSE(c2.in_transaction());
  close_thread_conn(db);
  EXPECT_EQ(count(get_conn(db), "SELECT COUNT(*) FROM dirs"), 2);
  close_thread_conn(db);
}

namespace {

// A type of its own, unrelated to the database errors, so that EXPECT_THROW passes only if this
// very exception comes through the guard.
struct WorkFailed {};

// Refuses every ROLLBACK on the connection while it lives (through SQLite's
// authorizer: the statement fails with "not authorized").
class RollbackRefused {
 public:
  explicit RollbackRefused(Connection& c) : c_(c) {
    // SQLite asks the authorizer while it compiles a statement and passes the transaction verb as
    // the first text argument. BEGIN and COMMIT still pass. A connection has one authorizer at a
    // time, so this replaces any other until the destructor clears it; the connection must outlive
    // this object.
    sqlite3_set_authorizer(
        c_.raw(),
        [](void*, int action, const char* what, const char*, const char*, const char*) {
          return action == SQLITE_TRANSACTION && what && std::string_view(what) == "ROLLBACK" ? SQLITE_DENY
                                                                                           : SQLITE_OK;
        },
        nullptr);
  }
  ~RollbackRefused() { sqlite3_set_authorizer(c_.raw(), nullptr, nullptr); }
  RollbackRefused(const RollbackRefused&) = delete;
  RollbackRefused& operator=(const RollbackRefused&) = delete;

 private:
  Connection& c_;
};

std::vector<std::string> dir_paths(Connection& c) {
  std::vector<std::string> out;
  Stmt s(c, "SELECT path FROM dirs ORDER BY path");
  while (s.step()) out.emplace_back(s.col_text(0));
  return out;
}

}  // namespace

// A transaction guard keeps its writes only when committed: a scope left
// otherwise, normally or by an exception, takes them back. When the rollback
// fails too, the error that left the scope is the one that rises, from the
// guard itself and from a function that writes under one (the variant map).
TEST(Db, TransactionGuardTakesBackWhatIsNotCommittedAndKeepsTheError) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& c = get_conn(db);
  // The guard is declared before the write, so leaving the lambda by the throw or without commit
  // runs its destructor with the row still pending.
  auto guarded_write = [&c](const char* path, bool commit, bool fail) {
    Transaction tx(c);
    c.prepare("INSERT INTO dirs (path, name) VALUES (?, 'x')").bind(1, path).run();
    if (fail) throw WorkFailed{};
    if (commit) tx.commit();
  };
  guarded_write("committed", true, false);
  guarded_write("left uncommitted", false, false);
  EXPECT_THROW(guarded_write("failed", false, true), WorkFailed);
  EXPECT_FALSE(c.in_transaction());
  EXPECT_EQ(dir_paths(c), std::vector<std::string>{"committed"});

  {
    RollbackRefused refused(c);
    EXPECT_THROW(guarded_write("failed", false, true), WorkFailed);
    EXPECT_TRUE(c.in_transaction());  // the rollback was refused indeed
  }
  // The refused rollback left the transaction open with the row "failed" in it. With the
  // authorizer gone, this clears it; otherwise dir_paths would still list the row.
  c.rollback();
  EXPECT_EQ(dir_paths(c), std::vector<std::string>{"committed"});

  // A TEMP trigger lives in this connection only and leaves the library's schema alone.
  // RAISE(ABORT) undoes just the failing insert and keeps the transaction open, so store_norm's
  // guard still has a rollback to try, which is then refused.
  c.exec("CREATE TEMP TRIGGER no_groups BEFORE INSERT ON norm_map BEGIN SELECT RAISE(ABORT, 'no groups here'); END");
  {
    RollbackRefused refused(c);
    try {
      store_norm(c, NormTable{dir.file("table.txt"), {"甲乙"}});
      ADD_FAILURE() << "expected an error";
    } catch (const DbError& e) {
      // The code and text must be the trigger's, not the "not authorized" of the failed rollback.
      EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
      EXPECT_EQ(std::string(e.what()), "no groups here");
    }
  }
  c.rollback();
  close_thread_conn(db);
}

TEST(Db, UpgradesOldDatabasesAndLeavesOldFullTextTable) {
  test::TempDir dir;
  std::string db = dir.file("library.db");
  {
    Connection raw(db);
    // Has to come before the first table, since the page size is fixed once the file has content.
    // 4096 differs from the 16384 of a new library, so the check below can tell a kept size from a
    // new one.
    raw.exec("PRAGMA page_size=4096");
    // The older layout: books has no folder and book_clean no chars. Opening through get_conn must
    // add both, empty for the rows already there.
    raw.exec(
        "CREATE TABLE books (id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE, name TEXT NOT NULL, "
        "size INTEGER DEFAULT 0, encoding TEXT DEFAULT '', line_count INTEGER DEFAULT 0, "
        "char_count INTEGER DEFAULT 0, mtime INTEGER DEFAULT 0);"
        "CREATE TABLE book_clean (file_id INTEGER PRIMARY KEY, text TEXT NOT NULL, offsets BLOB NOT NULL);"
        "CREATE TABLE lines_fts (x TEXT);"
        "INSERT INTO books (path, name) VALUES ('/x/a.txt', 'a.txt');"
        "INSERT INTO book_clean VALUES (1, '天地', x'');"
        "INSERT INTO lines_fts VALUES ('keep');");
    // Without it the rows would be discarded when raw closes at the end of the block.
    raw.commit();
  }
  Connection& c = get_conn(db);
  EXPECT_EQ(pragma_text(c, "SELECT folder FROM books"), "");
  EXPECT_EQ(pragma_text(c, "SELECT chars FROM book_clean"), "");
  EXPECT_EQ(count(c, "SELECT COUNT(*) FROM lines_fts"), 1);
  EXPECT_EQ(count(c, "PRAGMA page_size"), 4096);  // an existing file keeps its pages
  close_thread_conn(db);
}

TEST(Db, FailuresToOpenSayWhyAndLeaveTheFileUntouched) {
  test::TempDir dir;
  // A file that is not a database.
  std::string junk = dir.file("library.db");
  test::write_file(junk, std::string(4096, 'x'));
  try {
    get_conn(junk);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "SQLite 错误 (" + junk + "): file is not a database");
  }
  EXPECT_EQ(test::read_file(junk), std::string(4096, 'x'));  // untouched

  // A directory that cannot be created: a file stands where it should be.
  std::string blocker = dir.file("blocker");
  test::write_file(blocker, "x");
  try {
    get_conn(blocker + "/sub/library.db");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    // Only the start is compared, as the rest is not fixed here; rfind with position 0 matches at
    // the beginning alone.
    EXPECT_EQ(std::string(e.what()).rfind("无法创建数据库目录 " + test::native(blocker + "/sub") + ": ", 0), 0u) << e.what();
  }
}

TEST(Db, InMemoryHasNoFileAndVacuumShrinks) {
  Connection mem(":memory:");
  EXPECT_EQ(_conn_db_path(mem), std::nullopt);
  EXPECT_EQ(_db_size(mem), 0);

  test::TempDir dir;
  std::string db = dir.file("library.db");
  Connection& c = get_conn(db);
  Stmt ins(c, "INSERT INTO lines (file_id, line_no, text) VALUES (1, ?, ?)");
  // 20000 rows of 200 characters make about 4 MB of text, well over the 1000000 bytes expected of
  // the size before.
  for (int i = 0; i < 20000; ++i) {
    ins.bind(1, i).bind(2, std::string(200, 'a' + i % 26)).run();
    ins.reset();
  }
  c.commit();
  c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // Left uncommitted on purpose of the check: VACUUM cannot run inside a transaction, so
  // optimize_and_vacuum has to end this one first, and keep the deletion, or the file would not
  // shrink.
  c.prepare("DELETE FROM lines").run();
  auto [before, after] = optimize_and_vacuum(c);
  EXPECT_GT(before, 1000000);
  EXPECT_FALSE(c.in_transaction());
  // In WAL mode VACUUM writes its result to the log, and the main file shrinks only at a
  // checkpoint. Hence the strict tenfold limit applies to the size read after this, while the
  // returned one need only not have grown.
  c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  EXPECT_LT(_db_size(c), before / 10);
  EXPECT_LE(after, before);
  close_thread_conn(db);
}
