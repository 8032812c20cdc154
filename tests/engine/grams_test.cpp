// The bigram index (library_grams.db): its lists against a plain
// recomputation from the cleaned texts, candidate selection, updates after
// imports and removals, files under the index's name that are no index, a
// build killed part-way, and quillora-cli's grams command.
#include <gtest/gtest.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <functional>
#include <map>
#include <set>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {


using Lists = std::map<std::string, std::vector<int32_t>>;

struct Lib : test::Library {
  // Writes a book's rows directly (much faster than importing for large
  // libraries); text is taken as already cleaned.
  void put(int64_t id, const std::string& text, const std::string& folder = "") {
    Connection& c = get_conn(db);
    c.prepare("INSERT INTO books (id, path, name, folder) VALUES (?, ?, ?, ?)")
        .bind(1, id)
        .bind(2, "/books/" + std::to_string(id))
        .bind(3, std::to_string(id) + ".txt")
        .bind(4, folder)
        .run();
    std::string packed = _pack_clean(text);
    c.prepare("INSERT INTO book_clean (file_id, text, offsets, chars) VALUES (?, ?, x'', ?)")
        .bind(1, id)
        .bind_blob(2, packed.data(), packed.size())
        .bind(3, _char_set(text))
        .run();
  }
  void commit() { get_conn(db).commit(); }

  bool ready() { return gram_index_ready(get_conn(db)); }

  std::optional<std::vector<int64_t>> cands(const std::string& text, const std::string& folder = "") {
    return _gram_cands(get_conn(db), utf8::to_u32(text), folder);
  }

  // What the index holds: every key's list, checked to be a blob.
  Lists stored() {
    Lists out;
    Connection g(grams_db);
    Stmt s(g, "SELECT gram, fids FROM grams");
    while (s.step()) {
      EXPECT_TRUE(s.col_is_blob(1)) << s.col_text(0);
      out[std::string(s.col_text(0))] = _offsets_from_bytes(s.col_blob(1));
    }
    return out;
  }

  std::optional<std::string> meta(const char* key) {
    Connection g(grams_db);
    Stmt s(g, "SELECT value FROM meta WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return std::string(s.col_text(0));
  }

  void index_sql(const std::string& sql) {
    Connection g(grams_db);
    g.exec(sql);
    g.commit();
  }

  // The lists a full build must write, worked out the plain way: for each
  // book in ascending id, the set of its characters and adjacent pairs.
  Lists expected() {
    Lists out;
    Stmt s(get_conn(db), "SELECT file_id, text FROM book_clean ORDER BY file_id");
    while (s.step()) {
      std::u32string t = utf8::to_u32(_unpack_clean(s.col_blob(1), s.col_is_blob(1)));
      std::set<std::u32string> keys;
      for (size_t i = 0; i < t.size(); ++i) {
        keys.insert(t.substr(i, 1));
        if (i + 1 < t.size()) keys.insert(t.substr(i, 2));
      }
      for (const auto& k : keys) out[utf8::from_u32(k)].push_back(static_cast<int32_t>(s.col_int(0)));
    }
    return out;
  }
};

// Texts over a small alphabet, so that most keys occur in many books, with
// a few characters outside the Basic Multilingual Plane and some ASCII.
std::string varied_text(int i) {
  static const char32_t alphabet[] = U"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏𠀀𠀁ab";
  constexpr size_t n = std::size(alphabet) - 1;
  std::u32string t;
  uint32_t x = 2654435761u * static_cast<uint32_t>(i + 1);
  for (int k = 0; k < 12 + i % 7; ++k) {
    x = x * 1664525u + 1013904223u;
    t += alphabet[(x >> 16) % n];
  }
  return utf8::from_u32(t);
}

void put_varied(Lib& lib, int books) {
  for (int i = 1; i <= books; ++i) lib.put(i, varied_text(i));
  lib.commit();
}

std::vector<std::pair<int64_t, int64_t>> build_with_progress(const std::string& db) {
  std::vector<std::pair<int64_t, int64_t>> seen;
  build_gram_index(db, [&](int64_t d, int64_t t) {
    seen.emplace_back(d, t);
    throw std::runtime_error("ignored by the build");
  });
  return seen;
}

}  // namespace

TEST(GramPath, BesideTheMainFile) {
  const std::string cwd = from_path(std::filesystem::current_path());
  const std::pair<std::string, std::string> cases[] = {
#ifdef _WIN32
      {"D:\\书库\\library.db", "D:\\书库\\library_grams.db"},
      {"D:/a/../b/other.sqlite", "D:\\b\\other_grams.db"},
      {"rel/library.db", cwd + "\\rel\\library_grams.db"},
#else
      {"/srv/书库/library.db", "/srv/书库/library_grams.db"},
      {"/srv/a/../b/other.sqlite", "/srv/b/other_grams.db"},
      {"rel/library.db", cwd + "/rel/library_grams.db"},
#endif
  };
  for (const auto& [db, want] : cases) EXPECT_EQ(_grams_db_path(db), want) << db;
}

TEST(GramBuild, ListsEachBookOnceUnderEachKeyAscending) {
  Lib lib;
  lib.put(1, "甲乙甲");
  lib.put(2, "乙甲丙");
  lib.put(3, "");  // a book whose cleaned text is empty still counts
  lib.put(5, "𠀀a甲");
  lib.commit();
  auto progress = build_with_progress(lib.db);

  Lists lists = lib.stored();
  EXPECT_EQ(lists, lib.expected());
  EXPECT_EQ(lists["甲"], (std::vector<int32_t>{1, 2, 5}));
  EXPECT_EQ(lists["甲乙"], (std::vector<int32_t>{1}));
  EXPECT_EQ(lists["乙甲"], (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(lists["𠀀a"], (std::vector<int32_t>{5}));
  EXPECT_EQ(lists.count("甲甲"), 0u);
  EXPECT_EQ(lib.meta("gram_fids"), "4");
  EXPECT_EQ(lib.meta("gram_fids_list"), "1,2,3,5");
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 4}, {2, 4}, {3, 4}, {4, 4}}));
  EXPECT_TRUE(lib.ready());
}

TEST(GramBuild, BatchesMergeIntoOneAscendingListPerKey) {
  // 3110 books fill three batches: two set aside, one kept, merged at the end.
  Lib lib;
  put_varied(lib, 3110);
  auto progress = build_with_progress(lib.db);
  EXPECT_EQ(lib.stored(), lib.expected());
  EXPECT_EQ(lib.meta("gram_fids"), "3110");
  EXPECT_TRUE(lib.ready());
  // Every 31st book and the last are reported.
  ASSERT_EQ(progress.size(), 101u);
  EXPECT_EQ(progress[0], (std::pair<int64_t, int64_t>{31, 3110}));
  EXPECT_EQ(progress[99], (std::pair<int64_t, int64_t>{3100, 3110}));
  EXPECT_EQ(progress[100], (std::pair<int64_t, int64_t>{3110, 3110}));
  // Nothing is left in the tmp folder.
  EXPECT_TRUE(std::filesystem::is_empty(lib.dir.file("data/tmp")));
}

#ifdef _WIN32
// The build sends SQLite's temporary files beside the library without
// pointing the process's temporary folder there: a temporary folder asked
// for later must not land in a library's folder, which may be gone by then.
TEST(GramBuild, LeavesTheProcessTemporaryFolderAlone) {
  auto temp_path = [] {
    wchar_t buf[MAX_PATH + 1];
    return std::wstring(buf, GetTempPathW(MAX_PATH + 1, buf));
  };
  const std::wstring before = temp_path();
  Lib lib;
  lib.put(1, "甲乙");
  lib.commit();
  build_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_TRUE(temp_path() == before);
}
#endif

TEST(GramBuild, EmptyLibraryIsIndexedButNotReady) {
  for (bool update : {false, true}) {
    Lib lib;
    if (update)
      update_gram_index(lib.db);
    else
      build_gram_index(lib.db);
    EXPECT_EQ(lib.meta("gram_fids"), "0");
    EXPECT_EQ(lib.meta("gram_fids_list"), "");
    EXPECT_TRUE(lib.stored().empty());
    EXPECT_FALSE(lib.ready());
  }
}

TEST(GramCands, RarestKeyWithinTheFolderScope) {
  Lib lib;
  lib.put(1, "天地", "经部");
  lib.put(2, "天地玄", "经部/易类");
  lib.put(3, "天地玄黄", "经部易");
  lib.put(4, "玄黄");
  lib.put(5, "玄黄");
  lib.put(6, "易经");
  lib.put(7, "经易");
  lib.commit();
  build_gram_index(lib.db);

  struct Case {
    const char* text;
    const char* folder;
    std::vector<int64_t> want;
  };
  // 天地 {1,2,3}, 地玄 {2,3}, 玄黄 {3,4,5}: the middle key is the rarest.
  const Case cases[] = {
      {"天地玄黄", "", {2, 3}},
      {"易经易", "", {6}},  // 易经 and 经易 tie: the earlier wins
      {"易", "", {6, 7}},
      {"天黄", "", {}},     // both characters occur, the pair nowhere
      {"龍", "", {}},
      {"天地", "经部", {1, 2}},  // not 经部易
      {"天地", "经部/易类", {2}},
      {"玄黄", "无此目录", {}},
  };
  for (const Case& c : cases) {
    auto got = lib.cands(c.text, c.folder);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.want) << c.text << " in " << c.folder;
  }
}

TEST(GramUpdate, AppendsImportedBooksAndForgetsRemovedOnes) {
  Lib lib;
  lib.import("a.txt", "天地，玄黄。\n宇宙\n");
  lib.import("b.txt", "國家\n");
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  const Lists before = lib.stored();

  // Two imports put the index out of step until the update.
  EXPECT_EQ(lib.import("c.txt", "玄黄宇宙\n"), 3);
  EXPECT_EQ(lib.import("d.txt", "天地\n国\n"), 4);
  EXPECT_FALSE(lib.ready());
  std::vector<std::pair<int64_t, int64_t>> progress;
  update_gram_index(lib.db, [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 2}, {2, 2}, {2, 2}}));
  // Appended ascending to the lists as they were: the same as a new build.
  Lists after = lib.stored();
  EXPECT_EQ(after, lib.expected());
  EXPECT_EQ(after["天地"], (std::vector<int32_t>{1, 4}));
  EXPECT_EQ(after["国"], (std::vector<int32_t>{2, 4}));  // 國 cleans to 国
  EXPECT_EQ(after["家"], before.at("家"));
  EXPECT_EQ(lib.meta("gram_fids_list"), "1,2,3,4");

  // Removing book 4: its commit takes it out of the count and the list at
  // once, so the index stays in step; its id stays in the lists.
  remove_book(get_conn(lib.db), 4);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.meta("gram_fids"), "3");
  EXPECT_EQ(lib.meta("gram_fids_list"), "1,2,3");
  progress.clear();
  update_gram_index(lib.db, [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}));
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.meta("gram_fids_list"), "1,2,3");
  EXPECT_EQ(lib.stored()["天地"], (std::vector<int32_t>{1, 4}));

  // The freed id goes to the next import and is listed again.
  EXPECT_EQ(lib.import("e.txt", "天地\n"), 4);
  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.stored()["天地"], (std::vector<int32_t>{1, 4, 4}));
}

// Readiness is asked at every search on a connection kept between searches:
// a record added by another connection (here another thread), or by this
// one without a commit, must put it out of step at once.
TEST(GramReady, FollowsRecordsAddedByAnyConnection) {
  Lib lib;
  lib.import("a.txt", "天地\n");
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  ASSERT_TRUE(lib.ready());  // asked again with nothing changed
  test::JoinedThread([&] {
    lib.put(7, "玄黄");
    lib.commit();
    close_thread_conn(lib.db);
  }).join();
  EXPECT_FALSE(lib.ready());
  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  lib.put(8, "宇宙");  // not committed
  EXPECT_FALSE(lib.ready());
}

TEST(GramUpdate, IndexWithoutIdListTakesIdsFromItsLists) {
  Lib lib;
  lib.put(1, "天地");
  lib.put(2, "玄黄");
  lib.commit();
  build_gram_index(lib.db);
  lib.index_sql("DELETE FROM meta WHERE key = 'gram_fids_list'");
  lib.put(3, "天玄");
  lib.commit();
  std::vector<std::pair<int64_t, int64_t>> progress;
  update_gram_index(lib.db, [&](int64_t d, int64_t t) { progress.emplace_back(d, t); });
  EXPECT_EQ(progress, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 1}}));  // one book added, no rebuild
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.meta("gram_fids_list"), "1,2,3");
  EXPECT_EQ(lib.stored(), lib.expected());  // books 1 and 2 not added again
}

TEST(GramUpsert, AppendsToExistingListsAsBlobs) {
  Lib lib;
  auto g = _grams_conn(lib.db);
  ASSERT_TRUE(g);
  {
    Stmt timeout(*g, "PRAGMA busy_timeout");
    ASSERT_TRUE(timeout.step());
    EXPECT_EQ(timeout.col_int(0), 60000);
  }
  // 1200 keys span three chunks of existing-list reads; every seventh has a
  // list already, k1700 an empty one.
  std::vector<std::pair<std::string, std::vector<int32_t>>> batch;
  std::vector<std::pair<std::string, std::vector<int32_t>>> existing{{"untouched", {9}}};
  for (int i = 0; i < 1200; ++i) {
    std::string key = "k" + std::to_string(1000 + i);
    batch.push_back({key, {i, -i}});
    if (i == 700) existing.push_back({key, {}});
    else if (i % 7 == 0) existing.push_back({key, {7, 70000}});
  }
  _upsert_grams_batch(*g, existing);
  _upsert_grams_batch(*g, batch);
  g.reset();

  Lists lists = lib.stored();  // checks every value is a blob
  ASSERT_EQ(lists.size(), 1201u);
  EXPECT_EQ(lists["untouched"], (std::vector<int32_t>{9}));
  for (int i = 0; i < 1200; ++i) {
    std::vector<int32_t> want;
    if (i % 7 == 0 && i != 700) want = {7, 70000};
    want.push_back(i);
    want.push_back(-i);
    EXPECT_EQ(lists["k" + std::to_string(1000 + i)], want) << i;
  }
}

TEST(GramFile, UnusableIndexFileReadsNotReadyAndIsReplaced) {
  struct Case {
    const char* name;
    std::function<void(Lib&)> spoil;
  };
  const Case cases[] = {
      {"missing", [](Lib&) {}},
      {"empty", [](Lib& l) { test::write_file(l.grams_db, ""); }},
      {"text", [](Lib& l) { test::write_file(l.grams_db, "天地玄黄\nnot a database\n"); }},
      {"truncated",
       [](Lib& l) {
         build_gram_index(l.db);
         std::string bytes = test::read_file(l.grams_db);
         ASSERT_GT(bytes.size(), 2 * 4096u);
         test::write_file(l.grams_db, bytes.substr(0, 4096 + 1000));
       }},
      {"copy of the library",
       [](Lib& l) {
         close_thread_conn(l.db);
         std::filesystem::copy_file(l.db, l.grams_db);
       }},
      {"other columns",
       [](Lib& l) {
         Connection g(l.grams_db);
         g.exec("CREATE TABLE grams(a, b, c); CREATE TABLE meta(k, v); INSERT INTO meta VALUES ('gram_fids', '3')");
         g.commit();
       }},
  };
  for (bool by_update : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (by_update ? ", update" : ", build"));
      Lib lib;
      lib.put(1, "天地");
      lib.put(2, "地玄黄");
      lib.put(3, "玄黄");
      lib.commit();
      c.spoil(lib);
      close_thread_conn(lib.db);
      const std::string library_bytes = test::read_file(lib.db);

      EXPECT_FALSE(lib.ready());
      auto cands = lib.cands("玄黄");
      EXPECT_TRUE(!cands || cands->empty());
      if (by_update)
        update_gram_index(lib.db);
      else
        build_gram_index(lib.db);
      EXPECT_TRUE(lib.ready());
      EXPECT_EQ(lib.cands("地玄黄"), (std::vector<int64_t>{2}));
      EXPECT_EQ(lib.stored(), lib.expected());

      close_thread_conn(lib.db);
      EXPECT_TRUE(test::read_file(lib.db) == library_bytes);
    }
  }
}

// A child process that can be killed at a chosen point needs fork().
#ifndef _WIN32
TEST(GramBuild, KilledBuildLeavesTheIndexNotReady) {
  Lib lib;
  put_varied(lib, 1600);
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  close_thread_conn(lib.db);

  // A child builds again and stops for good once the first batch is read.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    build_gram_index(lib.db, [&](int64_t done, int64_t) {
      if (done <= 1500) return;
      char c = 'x';
      (void)!write(pipefd[1], &c, 1);
      while (true) pause();
    });
    _exit(0);
  }
  close(pipefd[1]);
  char c = 0;
  ssize_t n = read(pipefd[0], &c, 1);
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  close(pipefd[0]);
  ASSERT_EQ(n, 1) << "the build ended before it could be killed";
  ASSERT_TRUE(WIFSIGNALED(status));

  // Whatever the killed build had written, the index no longer claims to
  // hold the library.
  EXPECT_FALSE(lib.meta("gram_fids"));
  EXPECT_FALSE(lib.meta("gram_fids_list"));
  EXPECT_FALSE(lib.ready());
  auto cands = lib.cands("天地");
  EXPECT_TRUE(!cands || cands->empty());

  build_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.stored(), lib.expected());
}
#endif

TEST(GramCli, BuildAndUpdateMakeTheIndexReadyAndBadArgumentsExitTwo) {
  Lib lib;
  lib.put(1, "天地");
  lib.put(2, "玄黄");
  lib.commit();
  close_thread_conn(lib.db);
  const std::string cli = std::string(QUILLORA_CLI) + " --data " + lib.dir.file("data") + " grams ";
  const std::string err = lib.dir.file("err.txt");

  EXPECT_EQ(test::run_command(cli + "ready" + test::NO_STDERR), (std::pair<int, std::string>{0, "{\"ready\": false}\n"}));
  EXPECT_EQ(test::run_command(cli + "build 2>" + err), (std::pair<int, std::string>{0, "{\"ready\": true}\n"}));
  EXPECT_EQ(test::read_file(err), "grams 1/2\ngrams 2/2\n");

  lib.put(3, "宇宙");
  lib.commit();
  close_thread_conn(lib.db);
  EXPECT_EQ(test::run_command(cli + "ready" + test::NO_STDERR), (std::pair<int, std::string>{0, "{\"ready\": false}\n"}));
  EXPECT_EQ(test::run_command(cli + "update 2>" + err), (std::pair<int, std::string>{0, "{\"ready\": true}\n"}));
  EXPECT_EQ(test::read_file(err), "grams 1/1\ngrams 1/1\n");

  for (const char* bad : {"", "rebuild", "build extra"})
    EXPECT_EQ(test::run_command(cli + bad + test::NO_STDERR).first, 2) << bad;
}

TEST(GramFile, IndexLockedByAnotherProgramReadsNotReadyUntilReleased) {
  test::Lowered<int> busy(GRAM_BUSY_MS, 200);
  Lib lib;
  lib.put(1, "天地");
  lib.put(2, "地玄黄");
  lib.put(3, "玄黄");
  lib.commit();
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  close_thread_conn(lib.db);
  const std::string library_bytes = test::read_file(lib.db);
  {
    // Another program takes the file for itself and changes it; what it
    // holds is never read as an index.
    Connection other(lib.grams_db);
    other.exec("PRAGMA locking_mode=EXCLUSIVE");
    other.exec("BEGIN EXCLUSIVE");
    other.exec("DELETE FROM grams WHERE gram = '玄黄'");
    EXPECT_FALSE(lib.ready());
    auto cands = lib.cands("玄黄");
    EXPECT_TRUE(!cands || cands->empty());
    build_gram_index(lib.db);  // waits, gives up, and leaves the file alone
    update_gram_index(lib.db);
    EXPECT_FALSE(lib.ready());
    other.rollback();
  }
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.cands("玄黄"), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(lib.stored(), lib.expected());
  close_thread_conn(lib.db);
  EXPECT_TRUE(test::read_file(lib.db) == library_bytes);
}
