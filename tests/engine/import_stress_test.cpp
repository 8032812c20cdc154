// An import of hundreds of books while the write-ahead log is checkpointed
// by a connection of its own, the books' bigram keys are gathered on
// another thread and a search reads the library all along. The database
// must come out whole every time (SQLite before 3.51.3 could corrupt it
// when the log was reset under a checkpoint), each book with all its lines
// and its cleaned record; the search must see every book whole or not at
// all, and never fewer than it saw before.
//
// By default one import of 150 books. tests/stress/import_stress.sh runs it
// over and over under the thread sanitizer with more books:
//   QUILLORA_STRESS_BOOKS=400 import_stress_test
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>
#include <thread>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

int books_to_import() {
  const char* env = std::getenv("QUILLORA_STRESS_BOOKS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : 150;
}

// Book i is named b<10000+i>.txt and has this many lines, each holding
// "天地" once; the counts differ so that lines under the wrong book show.
int lines_of(int i) { return 100 + i % 37; }
// i from the book's name; -1 for a name this test never gave.
int book_of(const std::string& name) {
  return name.size() > 1 && name[0] == 'b' ? std::atoi(name.c_str() + 1) - 10000 : -1;
}

// Searches "天地" over and over on a connection of its own until stopped,
// checking each result; stopped and joined however the test leaves its
// scope.
class Searcher {
 public:
  explicit Searcher(std::string db) : db_(std::move(db)), thread_([this] { run(); }) {}
  ~Searcher() { stop(); }
  Searcher(const Searcher&) = delete;
  Searcher& operator=(const Searcher&) = delete;

  // Stops and joins the thread; the number of searches it made.
  int stop() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
    return searches_;
  }

 private:
  void run() {
    try {
      Connection& conn = get_conn(db_);
      const CharMap cmap = load_charmap(conn);
      SearchOptions every_hit;
      every_hit.max_results = std::numeric_limits<int64_t>::max();
      int64_t last_total = 0;
      do {
        const SearchResult r = search(conn, cmap, "天地", every_hit);
        std::map<std::string, int64_t> hits_per_book;
        for (const SearchHit& h : r.hits) ++hits_per_book[h.name];
        for (const auto& [name, hits] : hits_per_book)
          EXPECT_EQ(hits, lines_of(book_of(name))) << name << " seen in part, search " << searches_;
        EXPECT_GE(r.total, last_total) << "search " << searches_ << " saw fewer hits than the one before";
        last_total = r.total;
        ++searches_;
      } while (!done_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the concurrent search threw: " << e.what();
    }
    close_thread_conn(db_);
  }

  const std::string db_;
  std::atomic<bool> done_{false};
  int searches_ = 0;
  std::thread thread_;  // last: starts once the members above exist
};

std::string integrity(const std::string& db_path) {
  Connection c(db_path);
  Stmt s(c, "PRAGMA integrity_check");
  std::string out;
  while (s.step()) out += std::string(s.col_text(0)) + "\n";
  return out;
}

}  // namespace

TEST(ImportStress, LibraryStaysWholeWhileCheckpointedGatheredAndSearched) {
  const test::Library lib("國 国\n");
  const std::string& db = lib.db;
  const test::TempDir& dir = lib.dir;

  const int books = books_to_import();
  int64_t all_lines = 0;
  for (int i = 0; i < books; ++i) {
    std::string body;
    for (int k = 0; k < lines_of(i); ++k)
      body += "天地玄黄，宇宙洪荒。第" + std::to_string(i) + "卷第" + std::to_string(k) + "行\n";
    test::write_file(dir.file("src/b" + std::to_string(10000 + i) + ".txt"), body);
    all_lines += lines_of(i);
  }

  ImportReport report;
  {
    Searcher searcher(db);
    report = run_import_job(db, gather_folder_items(dir.file("src")), {}, 2);
    EXPECT_GE(searcher.stop(), 1);
  }
  EXPECT_EQ(report.imported, books);
  EXPECT_EQ(report.failed, 0);
  EXPECT_TRUE(report.grams_ready);

  EXPECT_EQ(integrity(db), "ok\n");
  EXPECT_EQ(integrity(lib.grams_db), "ok\n");

  Connection& c = get_conn(db);
  int seen = 0;
  {
    Stmt s(c,
           "SELECT name, line_count, (SELECT COUNT(*) FROM lines l WHERE l.file_id = b.id), "
           "EXISTS (SELECT 1 FROM book_clean k WHERE k.file_id = b.id) FROM books b");
    while (s.step()) {
      const std::string name(s.col_text(0));
      EXPECT_EQ(s.col_int(1), lines_of(book_of(name))) << name;
      EXPECT_EQ(s.col_int(2), s.col_int(1)) << name;
      EXPECT_EQ(s.col_int(3), 1) << name << " has no cleaned record";
      ++seen;
    }
  }
  EXPECT_EQ(seen, books);
  {
    Stmt s(c, "SELECT COUNT(*) FROM lines WHERE file_id NOT IN (SELECT id FROM books)");
    ASSERT_TRUE(s.step());
    EXPECT_EQ(s.col_int(0), 0);
  }

  // Both speed modes find every line: the light one through the keys the
  // import gathered on its own thread.
  EXPECT_EQ(search(c, load_charmap(c), "天地").total, all_lines);
  set_clean_cache_limit(0);
  EXPECT_EQ(search(c, load_charmap(c), "天地").total, all_lines);
  set_clean_cache_limit(std::nullopt);
  close_thread_conn(db);
}
