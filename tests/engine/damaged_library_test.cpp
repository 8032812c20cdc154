// A library.db with damaged pages: a search or an import that meets one
// ends with the database's own message, nothing crashes, and the same
// process can go on (another search, another library).
#include <gtest/gtest.h>

#include <fstream>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {


struct DamagedLib : test::Library {
  DamagedLib() {
    std::vector<ImportItem> items;
    for (int i = 0; i < 30; ++i) {
      std::string body;
      for (int k = 0; k < 300; ++k) body += "天地玄黄，宇宙洪荒。第" + std::to_string(i * 1000 + k) + "行\n";
      std::string p = write_src("b" + std::to_string(i) + ".txt", body);
      items.push_back({p, ""});
    }
    EXPECT_EQ(run_import_job(db, items).imported, 30);
    {
      Connection c(db);
      c.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    close_thread_conn(db);
    set_clean_cache_limit(std::nullopt);  // nothing held: searches read the file
    // Every page from the second fifth of the file to the fourth is garbage.
    const auto size = static_cast<std::streamoff>(std::filesystem::file_size(db));
    std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(size / 5);
    std::string junk(static_cast<size_t>(size * 3 / 5), '\xAB');
    f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
  }
};

TEST(DamagedLibrary, SearchEndsWithTheDatabasesMessage) {
  DamagedLib lib;
  for (int round = 0; round < 2; ++round) {
    try {
      Connection& c = get_conn(lib.db);
      SearchResult r = search(c, load_charmap(c), "宇宙洪荒");
      ADD_FAILURE() << "a search through damaged pages must fail; it found " << r.total;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("malformed"), std::string::npos) << e.what();
      // In the user's words too: what is damaged and what helps.
      EXPECT_NE(std::string(e.what()).find("数据库文件 " + lib.db + " 已损坏"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("“重建全部索引”"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(SEARCHING.load());
  }
}

// The quick check finds the damage and names the tables it lies in; a
// sound library passes; a check asked to stop ends quietly.
TEST(DamagedLibrary, QuickCheckNamesTheDamage) {
  const uint64_t seen = damage_seen();
  DamagedLib lib;
  const std::string report = check_library(get_conn(lib.db));
  EXPECT_EQ(report.rfind("书库数据库 " + lib.db + " 已损坏，受损的部分：", 0), 0u) << report;
  EXPECT_NE(report.find("（lines）"), std::string::npos) << report;
  EXPECT_NE(report.find("用“重建全部索引”从原始 TXT 文件重新导入全部书籍"), std::string::npos) << report;
  EXPECT_EQ(check_library(get_conn(lib.db), [] { return true; }), "");
  close_thread_conn(lib.db);
  // A search through the damage is counted, for the window to check.
  try {
    Connection& c = get_conn(lib.db);
    search(c, load_charmap(c), "宇宙洪荒");
  } catch (const Error&) {
    // expected: the damage is met
  }
  EXPECT_GT(damage_seen(), seen);
  close_thread_conn(lib.db);

  test::Library sound;
  sound.import("a.txt", "宇宙洪荒\n");
  EXPECT_EQ(check_library(get_conn(sound.db)), "");
}

TEST(DamagedLibrary, ImportEndsWithTheDatabasesMessage) {
  DamagedLib lib;
  // A book imported again: its old rows lie in the damaged pages.
  test::write_file(lib.dir.file("src/b15.txt"), "新书一卷\n");
  std::string message;
  try {
    ImportReport r = run_import_job(lib.db, {{lib.dir.file("src/b15.txt"), ""}});
    ASSERT_EQ(r.failed, 1);
    message = r.failures.at(0).second;
  } catch (const Error& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("malformed"), std::string::npos) << message;

  // The process goes on with a sound library.
  test::TempDir other;
  test::write_file(other.file("t.txt"), "国 國\n");
  const std::string db = other.file("library.db");
  build_norm_into(get_conn(db), other.file("t.txt"));
  test::write_file(other.file("a.txt"), "宇宙洪荒\n");
  EXPECT_EQ(run_import_job(db, {{other.file("a.txt"), ""}}).imported, 1);
  Connection& c = get_conn(db);
  EXPECT_EQ(search(c, load_charmap(c), "宇宙洪荒").total, 1);
  close_thread_conn(db);
}

}  // namespace
