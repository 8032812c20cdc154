// Searches while other threads import, remove and prewarm: no crash, and
// every hit is whole (its line, spans and book agree with one another).
#include <gtest/gtest.h>

#include <atomic>
#include <regex>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

// Every line of every version of every book reads 天地玄黄 followed by a
// number, so a hit of 天地 is whole exactly when its line says so and its
// span covers the first two characters of that line.
std::string book_text(int version, int lines) {
  std::string out;
  for (int k = 0; k < lines; ++k) out += "天地玄黄" + std::to_string(version * 1000 + k) + "，宇宙洪荒。\n";
  return out;
}

}  // namespace

TEST(SearchConcurrency, SearchWhileImportingRemovingAndPrewarming) {
  const test::Library lib("天 靝\n");
  const std::string& db = lib.db;
  const test::TempDir& dir = lib.dir;
  {
    Connection& c = get_conn(db);
    CharMap cmap = load_charmap(c);
    for (int i = 0; i < 80; ++i) {
      std::string p = dir.file("src/b" + std::to_string(i) + ".txt");
      test::write_file(p, book_text(0, 5 + i % 7));
      import_file(c, cmap, p);
    }
    close_thread_conn(db);
  }
  set_clean_cache_limit(std::nullopt);

  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  // The threads are joined however the searching below ends; the writer
  // stops the run however it ends.
  test::JoinedThread writer([&] {
    struct StopAtEnd {
      std::atomic<bool>& stop;
      ~StopAtEnd() { stop = true; }
    } stop_at_end{stop};
    Connection& c = get_conn(db);
    CharMap cmap = load_charmap(c);
    for (int round = 1; round <= 12; ++round) {
      bulk_import_begin(c, false);
      for (int i = round % 3; i < 80; i += 3) {
        std::string p = dir.file("src/b" + std::to_string(i) + ".txt");
        test::write_file(p, book_text(round, 3 + (i + round) % 9));
        import_file(c, cmap, p);
      }
      Stmt s(c, "SELECT id FROM books ORDER BY id DESC LIMIT 1");
      int64_t last = s.step() ? s.col_int(0) : 0;
      s.reset();
      _invalidate_clean_cache();
      if (last) remove_book(c, last);
      rounds = round;
    }
    close_thread_conn(db);
  });
  test::JoinedThread warmer([&] {
    while (!stop) prewarm_clean_cache(db, 2, 0, 200);
  });

  const std::regex line_re("天地玄黄[0-9]+，宇宙洪荒。");
  const std::regex name_re("b[0-9]+\\.txt");
  // Every version of the library holds dozens of books, every line of
  // which both queries find.
  int searches = 0, without_hits = 0;
  {
    Connection& c = get_conn(db);
    CharMap cmap = load_charmap(c);
    while (!stop) {
      SearchOptions phrase;
      SearchResult r = search(c, cmap, "靝地", phrase);
      EXPECT_EQ(r.total, static_cast<int64_t>(r.hits.size()));
      without_hits += r.hits.empty();
      for (const SearchHit& h : r.hits) {
        ASSERT_TRUE(std::regex_match(h.text, line_re)) << h.text;
        ASSERT_TRUE(std::regex_match(h.name, name_re)) << h.name;
        ASSERT_EQ(h.spans, (std::vector<Span>{{h.line, 0, 2}}));
      }
      SearchOptions near;
      near.mode = MODE_UNORDERED;
      near.ordered = false;
      near.max_span = 4;
      r = search(c, cmap, "黄 天", near);
      without_hits += r.hits.empty();
      for (const SearchHit& h : r.hits) {
        ASSERT_TRUE(std::regex_match(h.text, line_re)) << h.text;
        ASSERT_EQ(h.spans, (std::vector<Span>{{h.line, 0, 1}, {h.line, 3, 4}}));
      }
      ++searches;
    }
    close_thread_conn(db);
  }
  writer.join();
  warmer.join();
  EXPECT_EQ(rounds, 12);
  EXPECT_GT(searches, 0);
  EXPECT_EQ(without_hits, 0) << "of " << 2 * searches << " searches";
}
