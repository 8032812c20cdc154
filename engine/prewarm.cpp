// The prewarm: ahead of the first searches, loads the character-set map,
// then every cleaned text into the clean cache on worker threads.
//
// Workers give way while a search runs (SEARCHING), pause between batches,
// and load texts only in a full mode without a tight limit (they stop when
// the mode changes). Entries go through the cache like any other, offered
// with the generation taken before each read, so a prewarm that read the
// library before it changed stores nothing stale.
#include "prewarm.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "clean.h"
#include "clean_cache.h"
#include "db.h"
#include "grams.h"

namespace quillora {

std::atomic<bool> SEARCHING{false};

namespace {

constexpr int64_t TEXTS_MIN_LIMIT = 1073741824;  // texts load only without a tight limit

bool texts_wanted() { return !LIGHT && clean_cache_limit() >= TEXTS_MIN_LIMIT; }

void prewarm_worker(const std::string& db_path, const std::vector<int64_t>& ids, double pause_s, int batch) {
  try {
    Connection& conn = get_conn(db_path);
    int done = 0;
    for (int64_t fid : ids) {
      if (!texts_wanted()) return;
      if (SEARCHING) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (!cache_contains(fid)) {
        const uint64_t generation = cache_generation();
        if (CleanEntryPtr entry = read_clean_entry(conn, fid)) _cache_put(fid, std::move(entry), generation);
      }
      ++done;
      if (pause_s > 0 && batch > 0 && done % batch == 0)
        std::this_thread::sleep_for(std::chrono::duration<double>(pause_s));
    }
  } catch (...) {
    // A failing worker ends quietly; the books it did not load are read on
    // demand by the searches that need them.
  }
}

}  // namespace

void prewarm_clean_cache(const std::string& db_path, int workers, double pause_s, int batch,
                         const std::function<void()>& on_chars_ready) {
  const bool load_texts = texts_wanted();
  std::vector<int64_t> ids;
  try {
    Connection& conn = get_conn(db_path);
    _invalidate_clean_cache();
    if (LIGHT) {
      ensure_gram_table(conn);  // the light mode reads the bigram index
    } else {
      _reload_chars_cache(conn);
      if (load_texts) {
        Stmt s(conn, "SELECT file_id FROM book_clean ORDER BY file_id");
        while (s.step()) ids.push_back(s.col_int(0));
      }
    }
  } catch (...) {
    // Silent: the prewarm only saves time. What it did not load is read on
    // demand, and a search meets any lasting failure itself.
  }
  if (on_chars_ready) {
    try {
      on_chars_ready();
    } catch (...) {
      // Silent: the caller's notice must not stop the loading.
    }
  }
  if (!load_texts || ids.empty()) return;
  workers = std::max(1, workers);
  std::vector<std::vector<int64_t>> dealt(static_cast<size_t>(workers));
  for (size_t k = 0; k < ids.size(); ++k) dealt[k % static_cast<size_t>(workers)].push_back(ids[k]);
  std::vector<std::thread> pool;
  for (auto& part : dealt) pool.emplace_back(prewarm_worker, db_path, std::cref(part), pause_s, batch);
  for (auto& t : pool) t.join();
}

}  // namespace quillora
