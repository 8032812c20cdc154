// What searches see right after a book is imported again or replaced: the
// clean caches and the bigram index must never serve a replaced book's old
// text, in the process that replaced it or in another one, whatever the
// book's id. And the writers of the bigram index (build, update, emptying)
// take turns, so the index always ends equal to a fresh build.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {


struct Lib : test::Library {
  Lib() : test::Library("龍 龙\n") {}
  ~Lib() { set_clean_cache_limit(std::nullopt); }

  // Searches in the given speed mode; the number of hits.
  int64_t hits(const std::string& query, bool light) {
    if (LIGHT.load() != light) set_clean_cache_limit(light ? std::optional<int64_t>(0) : std::nullopt);
    Connection& c = get_conn(db);
    return search(c, load_charmap(c), query).total;
  }

  bool ready() { return gram_index_ready(get_conn(db)); }

  // Two books, a.txt (id 1) and b.txt (id 2), with the full mode's caches
  // holding their texts.
  void two_books_cached() {
    ASSERT_EQ(import("a.txt", "白日依山盡\n"), 1);
    ASSERT_EQ(import("b.txt", "黃河入海流\n"), 2);
    prewarm_clean_cache(db, 1, 0, 200);
    ASSERT_EQ(hits("黃河入海", false), 1);
  }

  // The books the index says it holds, as the next update takes them.
  std::set<int64_t> indexed() {
    Connection g(grams_db);
    Stmt s(g, "SELECT value FROM meta WHERE key = 'gram_fids_list'");
    std::set<int64_t> out;
    if (!s.step()) return out;
    std::string list(s.col_text(0));
    for (size_t start = 0; start < list.size();) {
      size_t comma = list.find(',', start);
      if (comma == std::string::npos) comma = list.size();
      out.insert(std::stoll(list.substr(start, comma - start)));
      start = comma + 1;
    }
    return out;
  }
};

// Several ways a book's text is replaced in the same process, each checked
// in both speed modes, before and after the bigram index is updated. The
// old text must never be found again and the new one always.
struct Replacement {
  const char* name;
  bool remove_first;   // remove the book, then import another file in its place
  bool through_job;    // the import job (its own update follows) or a bare import
};

class ReplacedBook : public ::testing::TestWithParam<Replacement> {};

TEST_P(ReplacedBook, SearchesFindTheNewTextAndNeverTheOld) {
  const Replacement& r = GetParam();
  Lib lib;
  ASSERT_EQ(lib.import("a.txt", "白日依山盡\n"), 1);
  ASSERT_EQ(lib.import("b.txt", "黃河入海流\n"), 2);
  update_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());

  // Both modes have seen the old text: the full mode holds it in its caches.
  prewarm_clean_cache(lib.db, 1, 0, 200);
  ASSERT_EQ(lib.hits("黃河入海", false), 1);
  ASSERT_EQ(lib.hits("黃河入海", true), 1);
  ASSERT_EQ(lib.hits("黃河入海", false), 1);

  std::string name = "b.txt";
  if (r.remove_first) {
    remove_book(get_conn(lib.db), 2);
    name = "c.txt";
  }
  const std::string text = "欲窮千里目青龍偃月\n";
  int64_t id;
  if (r.through_job) {
    test::write_file(lib.src(name), text);
    ImportReport rep = run_import_job(lib.db, {{lib.src(name), ""}});
    ASSERT_EQ(rep.imported, 1);
    EXPECT_TRUE(rep.grams_ready);
    Stmt s(get_conn(lib.db), "SELECT id FROM books WHERE name = ?");
    s.bind(1, name);
    ASSERT_TRUE(s.step());
    id = s.col_int(0);
  } else {
    id = lib.import(name, text);
    // The index knows the book is not the one it indexed.
    EXPECT_FALSE(lib.ready());
    EXPECT_EQ(lib.indexed(), std::set<int64_t>{1});
  }
  ASSERT_EQ(id, 2) << "the newest id is given again";

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "after the update" : "before the update");
    for (bool light : {false, true}) {
      SCOPED_TRACE(light ? "light" : "full");
      EXPECT_EQ(lib.hits("青龙偃月", light), 1);
      EXPECT_EQ(lib.hits("欲窮千里", light), 1);
      EXPECT_EQ(lib.hits("黃河入海", light), 0);
      EXPECT_EQ(lib.hits("白日依山", light), 1);
    }
    update_gram_index(lib.db);
    EXPECT_TRUE(lib.ready());
    EXPECT_EQ(lib.indexed(), (std::set<int64_t>{1, 2}));
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, ReplacedBook,
                         ::testing::Values(Replacement{"ImportedAgain", false, false},
                                           Replacement{"ImportedAgainByTheJob", false, true},
                                           Replacement{"RemovedThenAnotherImported", true, false},
                                           Replacement{"RemovedThenAnotherImportedByTheJob", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A text replaced by one of the same size in every stored form: only the
// commit itself can tell the caches of this process.
TEST(ReplacedBook, BySameSizedTextInThisProcessIsNotServedFromTheCaches) {
  Lib lib;
  ASSERT_NO_FATAL_FAILURE(lib.two_books_cached());
  const CleanState before = clean_state(get_conn(lib.db));
  ASSERT_EQ(lib.import("b.txt", "黃河入江流\n"), 2);
  ASSERT_EQ(clean_state(get_conn(lib.db)), before) << "the fixture must keep every size";
  EXPECT_EQ(lib.hits("黃河入海", false), 0);
  EXPECT_EQ(lib.hits("黃河入江", false), 1);
}

// A book replaced by another process (the command-line tool while the
// window runs): the caches tell it by the records' bytes, although their
// number stayed the same.
TEST(ReplacedBook, ByAnotherProcessIsSeenByTheCaches) {
  Lib lib;
  ASSERT_NO_FATAL_FAILURE(lib.two_books_cached());

  test::write_file(lib.src("b.txt"), "欲窮千里目青龍偃月\n");
  auto [status, out] = test::run_command(std::string(QUILLORA_CLI) + " --data " + lib.dir.file("data") +
                                         " import " + lib.src("b.txt") + test::NO_STDERR);
  ASSERT_EQ(status, 0) << out;
  EXPECT_EQ(lib.hits("黃河入海", false), 0);
  EXPECT_EQ(lib.hits("青龙偃月", false), 1);
  EXPECT_EQ(lib.hits("青龙偃月", true), 1);
}

// The scenario as a reader meets it with the command-line tool: import two
// books, build the index, change the newest book and import it again.
TEST(ReplacedBook, CommandLineSearchFindsTheNewTextInBothModes) {
  test::TempDir dir;
  const std::string cli = std::string(QUILLORA_CLI) + " --data " + dir.file("data") + " ";
  test::write_file(dir.file("table.txt"), "龍 龙\n");
  test::write_file(dir.file("src/a.txt"), "白日依山盡\n");
  test::write_file(dir.file("src/b.txt"), "黃河入海流\n");
  ASSERT_EQ(test::run_command(cli + "map " + dir.file("table.txt")).first, 0);
  ASSERT_EQ(test::run_command(cli + "import " + dir.file("src/a.txt") + " " + dir.file("src/b.txt") + test::NO_STDERR)
                .first,
            0);
  ASSERT_NE(test::run_command(cli + "grams ready").second.find("true"), std::string::npos);

  test::write_file(dir.file("src/b.txt"), "黃河入海流\n欲窮千里目青龍偃月\n");
  ASSERT_EQ(test::run_command(cli + "import " + dir.file("src/b.txt") + test::NO_STDERR).first, 0);
  // One line of totals, then one line per hit.
  for (const char* speed : {"full", "light"}) {
    const std::string out = test::run_command(cli + "search --speed " + speed + " 青龍偃月").second;
    EXPECT_NE(out.find("\"total\": 1,"), std::string::npos) << speed << ": " << out;
    EXPECT_NE(out.find("\"fid\": 2, \"name\": \"b.txt\", \"line\": 1"), std::string::npos) << speed << ": " << out;
  }
  EXPECT_NE(test::run_command(cli + "grams ready").second.find("true"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Writers of the bigram index take turns.

void put_books(Lib& lib, int first, int count) {
  static const char32_t alphabet[] = U"天地玄黄宇宙洪荒日月盈昃辰宿列张寒来暑往秋收冬藏";
  for (int i = first; i < first + count; ++i) {
    std::u32string t;
    uint32_t x = 2654435761u * static_cast<uint32_t>(i);
    for (int k = 0; k < 40 + i % 13; ++k) {
      x = x * 1664525u + 1013904223u;
      t += alphabet[(x >> 16) % (std::size(alphabet) - 1)];
    }
    test::write_file(lib.src("b" + std::to_string(i) + ".txt"), utf8::from_u32(t) + "\n");
  }
  std::vector<ImportItem> items;
  for (int i = first; i < first + count; ++i) items.push_back({lib.src("b" + std::to_string(i) + ".txt"), ""});
  Connection& c = get_conn(lib.db);
  const CharMap cmap = load_charmap(c);
  for (const ImportItem& item : items) import_file(c, cmap, item.path);
}

TEST(GramWriters, UpdateAndBuildStartedTogetherEndAsAFreshBuild) {
  Lib lib;
  test::GramBatches small(3);
  put_books(lib, 1, 40);
  build_gram_index(lib.db);
  put_books(lib, 41, 30);
  for (int round = 0; round < 3; ++round) {
    std::atomic<bool> go{false};
    {
      test::JoinedThread a([&] {
        while (!go) std::this_thread::yield();
        update_gram_index(lib.db);
        close_thread_conn(lib.db);
      });
      test::JoinedThread b([&] {
        while (!go) std::this_thread::yield();
        build_gram_index(lib.db);
        close_thread_conn(lib.db);
      });
      go = true;
    }
    EXPECT_TRUE(lib.ready());
    EXPECT_EQ(lib.postings(), lib.fresh_postings());
    put_books(lib, 71 + 5 * round, 5);
  }
}

TEST(GramWriters, EmptyingDuringABuildIsNotUndone) {
  Lib lib;
  test::GramBatches small(3);
  put_books(lib, 1, 60);
  std::atomic<bool> building{false};
  {
    test::JoinedThread b([&] {
      build_gram_index(lib.db, [&](int64_t done, int64_t) {
        if (done > 0) building = true;
      });
      close_thread_conn(lib.db);
    });
    while (!building) std::this_thread::yield();
    clear_gram_index(lib.db);
  }
  // The emptying came after the build, whose meta it must have removed.
  EXPECT_FALSE(lib.ready());
  EXPECT_TRUE(lib.postings().empty());
  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
}

// An update after an import larger than a batch: the books beyond the first
// batch are not lost, and the index equals a fresh build.
TEST(GramWriters, UpdateOfMoreBooksThanOneBatch) {
  Lib lib;
  test::GramBatches small(3);
  put_books(lib, 1, 4);
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  put_books(lib, 5, 23);
  std::vector<std::pair<int64_t, int64_t>> progress;
  update_gram_index(lib.db, [&](int64_t done, int64_t total) { progress.emplace_back(done, total); });
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), std::make_pair(int64_t{23}, int64_t{23}));
}

// The import job gathers the keys of its books while it writes them; the
// index it leaves must be what a build or an update reading the texts back
// would leave: every list ascending, the keys of every book.
TEST(GramWriters, ImportJobLeavesTheIndexOfAFreshBuild) {
  Lib lib;
  test::GramBatches small(3);
  // Every text but the first waits for the gatherer in its file.
  test::Lowered<size_t> memory(GRAM_GATHER_MEMORY, 1);
  put_books(lib, 1, 5);
  build_gram_index(lib.db);
  std::vector<ImportItem> items;
  for (int i = 6; i <= 25; ++i) {
    test::write_file(lib.src("j" + std::to_string(i) + ".txt"), "天地玄黄" + std::to_string(i) + "宇宙\n");
    items.push_back({lib.src("j" + std::to_string(i) + ".txt"), ""});
  }
  ImportReport r = run_import_job(lib.db, items);
  ASSERT_EQ(r.imported, 20);
  EXPECT_TRUE(r.grams_ready);
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
  Connection g(lib.grams_db);
  Stmt s(g, "SELECT gram, fids FROM grams");
  while (s.step()) {
    std::vector<int32_t> ids = _offsets_from_bytes(s.col_blob(1));
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << s.col_text(0);
  }
}

// A book the job wrote is written again by someone else before the job's
// update: the update must index the text the library holds, not the one
// the job gathered.
TEST(GramWriters, ImportJobIndexesTheTextStoredAtItsEnd) {
  Lib lib;
  test::write_file(lib.src("x.txt"), "白日依山盡\n");
  test::write_file(lib.src("y.txt"), "黃河入海流\n");
  ImportEvents events;
  events.phase = [&](const std::string& text) {
    if (text.find("收尾") == std::string::npos) return;
    // Written behind the job's back, as another program would.
    Connection other(lib.db);
    std::string packed = _pack_clean("欲窮千里目更上一層樓");
    other.prepare("UPDATE book_clean SET text = ? WHERE file_id = 2").bind_blob(1, packed.data(), packed.size()).run();
    other.commit();
  };
  ImportReport r = run_import_job(lib.db, {{lib.src("x.txt"), ""}, {lib.src("y.txt"), ""}}, events);
  ASSERT_EQ(r.imported, 2);
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
  EXPECT_EQ(lib.postings().count("千里"), 1u);
}

// Books imported again while an update runs: the update cannot know which
// text it read, so the books come out of its list and the next update
// indexes them again.
TEST(GramWriters, BooksReplacedDuringAnUpdateAreIndexedByTheNext) {
  Lib lib;
  test::GramBatches small(3);
  put_books(lib, 1, 30);
  build_gram_index(lib.db);
  put_books(lib, 31, 30);
  std::atomic<bool> updating{false};
  {
    test::JoinedThread u([&] {
      update_gram_index(lib.db, [&](int64_t, int64_t) { updating = true; });
      close_thread_conn(lib.db);
    });
    while (!updating) std::this_thread::yield();
    // The newest book and an older one get new texts (the newest keeps its id).
    lib.import("b60.txt", "青龍偃月\n");
    lib.import("b10.txt", "欲窮千里\n");
  }
  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  // Replaced texts may leave their books under keys they no longer hold
  // (lists are supersets); every key of every present book must be there.
  auto stored = lib.postings();
  for (const auto& [key, books] : lib.fresh_postings())
    for (int32_t id : books) EXPECT_TRUE(stored[key].count(id)) << key << " lacks book " << id;
  EXPECT_EQ(lib.hits("青龍偃月", true), 1);
  EXPECT_EQ(lib.hits("欲窮千里", true), 1);
}

}  // namespace
