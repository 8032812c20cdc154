// The removal job (commits every 50 books, what a failure part-way keeps)
// and the rebuild of every book under a new variant map (what it empties,
// and that a failed emptying changes nothing).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillora/import_job.h"
#include "test_library.h"

using namespace quillora;

namespace {

using Lib = test::Library;

// Imports n one-line books named b0.txt … into folder f; their items.
std::vector<ImportItem> import_books(Lib& lib, int n, const std::string& text = "國學\n") {
  // In a fresh library the ids run from 1 in the order of the items, so b0.txt becomes book 1; the
  // id ranges below count on this.
  std::vector<ImportItem> items;
  for (int i = 0; i < n; ++i) {
    items.push_back({lib.write_src("b" + std::to_string(i) + ".txt", text), "f"});
  }
  EXPECT_EQ(run_import_job(lib.db, items, {}, 2).imported, n);
  return items;
}

std::string clean_text(Lib& lib, int64_t fid) {
  Stmt s(get_conn(lib.db), "SELECT text FROM book_clean WHERE file_id = ?");
  s.bind(1, fid);
  if (!s.step()) return "<none>";
  return _unpack_clean(s.col_blob(0), s.col_is_blob(0));
}

// Both ends are included: ids_from(1, 102) holds 102 ids. A first above last gives an empty list.
std::vector<int64_t> ids_from(int64_t first, int64_t last) {
  std::vector<int64_t> out;
  for (int64_t id = first; id <= last; ++id) out.push_back(id);
  return out;
}

}  // namespace

// 102 removals make two full batches of 50 and a rest of 2, so the last commit is a partial one.
TEST(RemoveJob, CommitsEveryFiftyBooksAndKeepsThemWhenALaterOneFails) {
  Lib lib;
  import_books(lib, 104);
  std::vector<int> committed;
  std::vector<int> progress;
  RemoveEvents ev;
  // The callback receives the running total of removed books, not the size of the batch: 50, 100,
  // 102.
  ev.committed = [&](int n) { committed.push_back(n); };
  ev.progress = [&](int done, int total) {
    EXPECT_EQ(total, 102);
    progress.push_back(done);
  };
  RemoveReport r = run_remove_job(lib.db, ids_from(1, 102), false, ev);
  EXPECT_EQ(committed, (std::vector<int>{50, 100, 102}));
  EXPECT_EQ(progress.size(), 102u);
  EXPECT_EQ(r.removed.size(), 102u);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 2);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines WHERE file_id <= 102"), 0);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean WHERE file_id <= 102"), 0);
  // The removal has to keep the bigram index in step; otherwise later searches would fall back to
  // the full paths.
  EXPECT_TRUE(gram_index_ready(get_conn(lib.db)));

  // The 55th book of a second run cannot be deleted: the first 50 stay
  // removed, the four after them come back with the rollback.
  Lib lib2;
  import_books(lib2, 60);
  // RAISE(ABORT) makes the delete of row 55 fail, which falls inside the second batch (51 to 60).
  get_conn(lib2.db).exec(
      "CREATE TRIGGER keep_55 BEFORE DELETE ON books WHEN old.id = 55 BEGIN SELECT RAISE(ABORT, '第 55 本不能删'); END");
  close_thread_conn(lib2.db);
  committed.clear();
  RemoveEvents ev2;
  ev2.committed = [&](int n) { committed.push_back(n); };
  EXPECT_THROW(run_remove_job(lib2.db, ids_from(1, 60), true, ev2), Error);
  EXPECT_EQ(committed, std::vector<int>{50});
  // A smallest id of 51 together with a count of 10 proves that all of 51 to 60 are there,
  // including 51 to 54, which were deleted before the failure.
  EXPECT_EQ(lib2.scalar("SELECT MIN(id) FROM books"), 51);
  EXPECT_EQ(lib2.scalar("SELECT COUNT(*) FROM books"), 10);
  EXPECT_EQ(lib2.scalar("SELECT COUNT(*) FROM book_clean"), 10);
}

TEST(RebuildJob, EmptiesTheLibraryThenImportsEveryBookUnderTheNewMap) {
  Lib lib;  // 国 and 國 are one group
  std::vector<ImportItem> items = import_books(lib, 3);
  items.push_back({lib.write_src("root.txt", "學\n"), ""});
  run_import_job(lib.db, {items.back()});
  Connection& c = get_conn(lib.db);
  // A folder without any book: the rebuild empties the books but has to leave this one in dirs.
  ASSERT_TRUE(create_dir(c, "手建"));
  // Gives lines_fts one row, so that the check in the emptied callback shows that the rebuild
  // clears this table too.
  c.exec("CREATE TABLE lines_fts (x TEXT); INSERT INTO lines_fts VALUES ('old');");
  c.commit();
  // A book removed before leaves a gap in the ids, which the rebuild closes.
  remove_book(c, 2, true);
  // The first map folds 國 to 国 and leaves 學 alone, so 國學 is stored as 国學. Under the second map the
  // same book must read 國学.
  ASSERT_EQ(clean_text(lib, 1), "国學");

  // The new map groups 學 and 学 instead.
  test::write_file(lib.dir.file("table2.txt"), "學 学\n");
  ASSERT_EQ(build_norm_into(c, lib.dir.file("table2.txt")), 1);
  // The list is taken from the library while its books are still there, since the rebuild empties
  // it first. It follows the ids and lacks the removed book 2.
  const std::vector<ImportItem> to_import = rebuild_items(c);
  ASSERT_EQ(to_import.size(), 3u);
  EXPECT_EQ(to_import[0].path, items[0].path);
  EXPECT_EQ(to_import[1].path, items[2].path);
  EXPECT_EQ(to_import[2].path, items[3].path);
  EXPECT_EQ(to_import[2].folder, "");
  close_thread_conn(lib.db);

  int emptied = 0;
  ImportEvents ev;
  // Runs between the emptying and the first import, the one moment at which the empty state can be
  // seen.
  ev.emptied = [&] {
    ++emptied;
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines_fts"), 0);
    EXPECT_TRUE(lib.postings().empty());
    // Empty postings are not enough: the two meta rows in the index's own database must be gone as
    // well.
    Connection g(lib.grams_db);
    Stmt meta(g, "SELECT COUNT(*) FROM meta WHERE key IN ('gram_fids', 'gram_fids_list')");
    ASSERT_TRUE(meta.step());
    EXPECT_EQ(meta.col_int(0), 0);
  };
  ImportReport r = run_rebuild_job(lib.db, to_import, ev, 2);
  EXPECT_EQ(emptied, 1);
  EXPECT_EQ(r.imported, 3);
  EXPECT_TRUE(r.grams_ready);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 3);
  EXPECT_EQ(lib.scalar("SELECT MAX(id) FROM books"), 3);
  // Ids start again at 1, so b2.txt moves from 3 to 2 and root.txt from 4 to 3.
  EXPECT_EQ(lib.text("SELECT name FROM books WHERE id = 2"), "b2.txt");
  EXPECT_EQ(clean_text(lib, 1), "國学");
  EXPECT_EQ(clean_text(lib, 3), "学");
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM dirs WHERE path = '手建'"), 1);
  EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM norm_map"), 1);
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
  // The new map no longer folds 國 to 国, so a posting for 国 could come only from the old index.
  EXPECT_EQ(lib.postings().count("国"), 0u);
}

TEST(RebuildJob, AFailedEmptyingOrAMissingMapChangesNothing) {
  Lib lib;
  const std::vector<ImportItem> items = import_books(lib, 3);
  const auto postings = lib.postings();
  ASSERT_FALSE(postings.empty());
  // Makes the first delete on lines fail, so the whole emptying has to be rolled back.
  get_conn(lib.db).exec("CREATE TRIGGER keep_lines BEFORE DELETE ON lines BEGIN SELECT RAISE(ABORT, '行不能删'); END");
  close_thread_conn(lib.db);

  int emptied = 0;
  ImportEvents ev;
  ev.emptied = [&] { ++emptied; };
  // Both failing runs share these events; neither may go on to import a book.
  ev.progress = [&](int, int, const std::string&) { ADD_FAILURE() << "a book was imported"; };
  try {
    run_rebuild_job(lib.db, items, ev, 2);
    FAIL();
  } catch (const Error& e) {
    // The trigger's own message must reach the caller inside the Error.
    EXPECT_NE(std::string(e.what()).find("行不能删"), std::string::npos) << e.what();
  }
  // Called after each failed run; emptied is captured by reference, so its current count is
  // checked each time.
  auto unchanged = [&] {
    EXPECT_EQ(emptied, 0);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM books"), 3);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM lines"), 3);
    EXPECT_EQ(lib.scalar("SELECT COUNT(*) FROM book_clean"), 3);
    EXPECT_EQ(lib.postings(), postings);
    EXPECT_TRUE(gram_index_ready(get_conn(lib.db)));
  };
  unchanged();

  // A library whose map is gone: the rebuild fails before it empties
  // anything.
  get_conn(lib.db).exec("DROP TRIGGER keep_lines");
  // With the trigger gone the emptying could succeed, so the empty map is what has to stop this
  // run.
  get_conn(lib.db).exec("DELETE FROM norm_map");
  get_conn(lib.db).commit();
  close_thread_conn(lib.db);
  try {
    run_rebuild_job(lib.db, items, ev, 2);
    FAIL();
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), EMPTY_MAP_MESSAGE);
  }
  unchanged();
}
