// Long jobs stopped part-way through their stop predicates: the build and
// the update of the bigram index, the update that ends an import, and the
// prewarm. A stopped job returns soon and leaves its files consistent, with
// every connection it opened closed; the next build or update of the index
// does the whole work as if nothing had happened.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine_internals.h"
#include "test_library.h"

using namespace quillora;

namespace {

// A short text over a few hundred characters, different for every i: a
// few hundred such books hold thousands of keys, most of them shared.
std::string book_text(int i) {
  std::u32string t;
  uint32_t x = 2654435761u * static_cast<uint32_t>(i);
  for (int k = 0; k < 30 + i % 17; ++k) {
    x = x * 1664525u + 1013904223u;
    t += static_cast<char32_t>(0x4E00 + (x >> 16) % 400);
  }
  return utf8::from_u32(t) + "\n";
}

struct Lib : test::Library {
  // Imports `count` books numbered from `first` on this thread's connection.
  void add_books(int first, int count) {
    Connection& c = get_conn(db);
    const CharMap cmap = load_charmap(c);
    for (int i = first; i < first + count; ++i)
      import_file(c, cmap, write_src("b" + std::to_string(i) + ".txt", book_text(i)));
  }

  bool ready() { return gram_index_ready(get_conn(db)); }

  std::optional<std::string> meta(const char* key) const {
    Connection g(grams_db);
    Stmt s(g, "SELECT value FROM meta WHERE key = ?");
    s.bind(1, key);
    if (!s.step()) return std::nullopt;
    return std::string(s.col_text(0));
  }

  // Closes this thread's connection, then whether a log or shared-memory
  // file is left beside the library or its index: there is none once every
  // connection to them is closed.
  bool logs_left() const {
    close_thread_conn(db);
    for (const std::string& file : {db, grams_db})
      for (const char* suffix : {"-wal", "-shm"})
        if (std::filesystem::exists(file + suffix)) return true;
    return false;
  }
};

using Stop = std::function<bool()>;
using Job = std::function<void(const Stop&, const GramProgress&)>;

// Runs job(stop, progress) to its end with a predicate that never answers
// true, then puts the index file back as it was: the number of asks.
int64_t asks_to_end(const Lib& lib, const Job& job) {
  EXPECT_FALSE(lib.logs_left());
  const std::string saved = lib.grams_db + ".saved";
  std::filesystem::copy_file(lib.grams_db, saved);
  int64_t asks = 0;
  job(
      [&] {
        ++asks;
        return false;
      },
      {});
  EXPECT_FALSE(lib.logs_left());
  std::filesystem::rename(saved, lib.grams_db);
  return asks;
}

// Stops the job at the first asks of its predicate and at the last ones, at
// distances 1, 4, 16, ... from either end (the first ask, the last one
// before the job commits its lists, and points in the reading, the setting
// aside and the merge in between), and calls after_stop(k) after the run
// stopped at ask k. The job asks at least once per book, and reports no progress
// after the stop. Each stopped run must leave what the next one starts
// from as it found it, so that every run asks the same questions.
void stop_at_each_point(const Lib& lib, int books, const Job& job, const std::function<void(int64_t k)>& after_stop) {
  const int64_t asks = asks_to_end(lib, job);
  ASSERT_GE(asks, books);
  std::set<int64_t> points;
  for (int64_t d = 1; d <= asks; d *= 4) points.insert({d, asks + 1 - d});
  for (int64_t k : points) {
    SCOPED_TRACE("stopped at ask " + std::to_string(k) + " of " + std::to_string(asks));
    int64_t n = 0;
    bool stopped = false, reported_after_stop = false;
    job(
        [&] {
          if (++n >= k) stopped = true;
          return stopped;
        },
        [&](int64_t, int64_t) { reported_after_stop = reported_after_stop || stopped; });
    ASSERT_TRUE(stopped);
    EXPECT_FALSE(reported_after_stop) << "the work went on after the stop";
    after_stop(k);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace

// Each stopped build leaves an index that reads as not ready (a stop at the
// very first ask leaves the ready index untouched), nothing of it open or
// left on disk, and the build that runs to its end afterwards writes the
// postings of a build never stopped.
TEST(GramStop, StoppedBuildReadsNotReadyAndTheNextBuildIsWhole) {
  Lib lib;
  test::GramBatches small(40);  // several runs set aside before the merge
  lib.add_books(1, 300);
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  const auto whole = lib.postings();
  ASSERT_EQ(whole, lib.fresh_postings());

  stop_at_each_point(
      lib, 300, [&](const Stop& stop, const GramProgress& progress) { build_gram_index(lib.db, progress, stop); },
      [&](int64_t k) {
        if (k == 1) {
          EXPECT_TRUE(lib.ready());
          EXPECT_EQ(lib.postings(), whole);
        } else {
          EXPECT_FALSE(lib.ready());
          EXPECT_FALSE(lib.meta("gram_fids"));
          EXPECT_FALSE(lib.meta("gram_fids_list"));
        }
        EXPECT_FALSE(lib.logs_left());
        EXPECT_TRUE(std::filesystem::is_empty(lib.dir.file("data/tmp")));
      });
  build_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.postings(), whole);
}

// The same for an update adding books to a ready index: a stopped update
// leaves its lists and its list of books as they were (so the books it was
// adding still read as not indexed), and the update that runs to its end
// afterwards leaves the index of a fresh build.
TEST(GramStop, StoppedUpdateLeavesTheIndexAsItWasAndTheNextUpdateCompletesIt) {
  Lib lib;
  test::GramBatches small(40);  // several runs set aside before the merge
  lib.add_books(1, 150);
  build_gram_index(lib.db);
  lib.add_books(151, 150);
  ASSERT_FALSE(lib.ready());
  const auto before = lib.postings();
  const auto listed = lib.meta("gram_fids_list");
  ASSERT_TRUE(listed);

  stop_at_each_point(
      lib, 150, [&](const Stop& stop, const GramProgress& progress) { update_gram_index(lib.db, progress, stop); },
      [&](int64_t) {
        EXPECT_FALSE(lib.ready());
        EXPECT_EQ(lib.postings(), before);
        EXPECT_EQ(lib.meta("gram_fids_list"), listed);
        EXPECT_FALSE(lib.logs_left());
        EXPECT_TRUE(std::filesystem::is_empty(lib.dir.file("data/tmp")));
      });
  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
}

// An import asked to stop once it brings the index up to date keeps every
// book it wrote, leaves the index for the next update, and that update
// indexes them all.
TEST(GramStop, ImportStoppedInItsIndexUpdateLeavesItsBooksToTheNextUpdate) {
  Lib lib;
  lib.add_books(1, 20);
  build_gram_index(lib.db);
  ASSERT_TRUE(lib.ready());
  std::vector<ImportItem> items;
  for (int i = 21; i <= 60; ++i) items.push_back({lib.write_src("j" + std::to_string(i) + ".txt", book_text(i)), ""});

  bool syncing = false;
  ImportEvents events;
  events.gram_sync_start = [&] { syncing = true; };
  events.stop_requested = [&] { return syncing; };
  const ImportReport r = run_import_job(lib.db, items, events);
  EXPECT_EQ(r.imported, 40);
  EXPECT_TRUE(syncing);
  EXPECT_FALSE(r.grams_ready);
  EXPECT_FALSE(lib.ready());
  EXPECT_FALSE(lib.logs_left());

  update_gram_index(lib.db);
  EXPECT_TRUE(lib.ready());
  EXPECT_EQ(lib.postings(), lib.fresh_postings());
}

// One loader that would rest 20 s after every book: a stop must end it
// at once, before it loads more, and the prewarm must still say that the
// character sets are ready, once.
TEST(PrewarmStop, EndsItsLoadersAtOnceAndStillCallsCharsReadyOnce) {
  Lib lib;
  set_clean_cache_limit(std::nullopt);  // the full mode, where the texts load
  lib.add_books(1, 3);
  close_thread_conn(lib.db);
  struct Case {
    const char* name;
    Stop stop;
    bool first_book_loaded;
  };
  const Case cases[] = {
      {"stop asked before the start", [] { return true; }, false},
      {"stop asked once the first book is loaded", [] { return cache_contains(1); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int chars_ready = 0;
    const auto start = std::chrono::steady_clock::now();
    prewarm_clean_cache(lib.db, 1, 20.0, 1, [&] { ++chars_ready; }, c.stop);
    // A generous bound that only a loader deaf to the stop misses.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(chars_ready, 1);
    EXPECT_EQ(cache_contains(1), c.first_book_loaded);
    EXPECT_FALSE(cache_contains(2));
    EXPECT_FALSE(lib.logs_left());
  }
}
