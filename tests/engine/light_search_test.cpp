// The light speed mode: with an up-to-date bigram index the light paths run
// and give exactly the records, order and total of the full mode; without
// one, searches fall back to the full-mode paths.
#include <gtest/gtest.h>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

struct Library : test::Library {
  // n books; book i holds a few lines built from i so that phrases and
  // windows match in many books but not all.
  explicit Library(int n) : test::Library("国 國\n后 後\n") {
    std::vector<ImportItem> items;
    const char* pieces[] = {"天地玄黄", "宇宙洪荒", "國破山河在", "城春草木深", "日月盈昃", "后土"};
    for (int i = 0; i < n; ++i) {
      std::string text;
      for (int k = 0; k < 3 + i % 4; ++k) text += std::string(pieces[(i + k) % 6]) + "，" + pieces[(i * 7 + k) % 6] + "。\n";
      std::string p = write_src("b" + std::to_string(i) + ".txt", text);
      items.push_back({p, i % 3 ? "甲" : "乙/丙"});
    }
    ImportReport r = run_import_job(db, items);
    EXPECT_EQ(r.imported, n);
    EXPECT_TRUE(r.grams_ready);
  }
};

struct Query {
  const char* text;
  const char* mode;
  bool ordered;
  int span;
  const char* folder;
  int64_t cap;
  bool found;  // matches in the library
};

const Query QUERIES[] = {
    {"天地", MODE_PHRASE, true, 100, "", 100000, true},
    {"黄宇", MODE_PHRASE, true, 100, "", 100000, true},      // across a line break
    {"荒國", MODE_PHRASE, true, 100, "", 100000, true},      // across a line break, variant form
    {"国破山河", MODE_PHRASE, true, 100, "乙", 100000, true},
    {"天地", MODE_PHRASE, true, 100, "", 7, true},
    {"山河 草木", MODE_UNORDERED, true, 10, "", 100000, true},
    {"草木 山河", MODE_UNORDERED, false, 10, "甲", 100000, true},
    {"後土+天", MODE_UNORDERED, false, 6, "", 5, true},
    {"不存在", MODE_PHRASE, true, 100, "", 100000, false},
};

void expect_light_equals_full(Library& lib) {
  Connection& c = get_conn(lib.db);
  CharMap cmap = load_charmap(c);
  for (const Query& q : QUERIES) {
    SearchOptions o;
    o.mode = q.mode;
    o.ordered = q.ordered;
    o.max_span = q.span;
    o.folder = q.folder;
    o.max_results = q.cap;
    set_clean_cache_limit(std::nullopt);
    SearchResult full = search(c, cmap, q.text, o);
    set_clean_cache_limit(0);
    EXPECT_TRUE(LIGHT && gram_index_ready(c)) << q.text << ": the light paths would not run";
    SearchResult light = search(c, cmap, q.text, o);
    EXPECT_EQ(full.total > 0, q.found) << q.text;
    EXPECT_EQ(static_cast<int64_t>(full.hits.size()), std::min(full.total, q.cap)) << q.text;
    EXPECT_EQ(light.total, full.total) << q.text;
    EXPECT_TRUE(light.hits == full.hits) << q.text;
  }
  set_clean_cache_limit(std::nullopt);
  close_thread_conn(lib.db);
}

}  // namespace

TEST(LightSearch, SameResultsAsFullMode) {
  Library lib(60);
  expect_light_equals_full(lib);
}

TEST(LightSearch, SameResultsWhenTheCandidatesAreSplitOverThreads) {
  Library lib(1520);  // past the 1500 candidates that share the work
  expect_light_equals_full(lib);
}

TEST(LightSearch, FallsBackToTheFullPathsWhenTheIndexIsMissing) {
  Library lib(20);
  std::filesystem::remove(_grams_db_path(lib.db));
  Connection& c = get_conn(lib.db);
  EXPECT_FALSE(gram_index_ready(c));
  CharMap cmap = load_charmap(c);
  set_clean_cache_limit(0);
  SearchResult light = search(c, cmap, "天地");
  set_clean_cache_limit(std::nullopt);
  SearchResult full = search(c, cmap, "天地");
  EXPECT_GT(full.total, 0);
  EXPECT_EQ(light.total, full.total);
  EXPECT_TRUE(light.hits == full.hits);
  close_thread_conn(lib.db);
}

TEST(LightSearch, DamagedRecordEndsTheSearchWithAnError) {
  Library lib(40);
  Connection& c = get_conn(lib.db);
  CharMap cmap = load_charmap(c);
  // The first book holds 天地; its record no longer unpacks. The damage
  // comes from outside (a connection of no engine), so the index still
  // takes the book for indexed.
  {
    Connection outside(lib.db);
    outside.exec("UPDATE book_clean SET text=x'789c0102030405' WHERE file_id=(SELECT MIN(file_id) FROM book_clean)");
    outside.commit();
  }
  ASSERT_TRUE(gram_index_ready(c));
  set_clean_cache_limit(0);
  EXPECT_TRUE(LIGHT);
  EXPECT_THROW(search(c, cmap, "天地"), Error);
  EXPECT_FALSE(SEARCHING.load());
  // A query that the damaged book does not hold is answered as before.
  EXPECT_GT(search(c, cmap, "日月").total, 0);
  set_clean_cache_limit(std::nullopt);
  close_thread_conn(lib.db);
}
