// The prewarm: ahead of the first searches, loads the character-set map,
// then every cleaned text into the clean cache on worker threads.
//
// Workers give way while a search runs (SEARCHING), pause between batches,
// and load texts only in a full mode without a tight limit (they stop when
// the mode changes). Entries go through the cache like any other, offered
// with the generation taken before each read, so a prewarm that read the
// library before it changed stores nothing stale.
//
// The caller's stop predicate is asked on the calling thread alone, every
// STOP_POLL while the workers run; a stop reaches them through an atomic
// flag, which they read before every book and which wakes them from their
// pauses. Each worker closes its own connection before it counts as ended.
#include "search/prewarm.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "cleaned/clean.h"
#include "cleaned/clean_cache.h"
#include "grams/gram_index.h"
#include "store/db.h"

namespace quillora {

std::atomic<bool> SEARCHING{false};

namespace {

constexpr int64_t TEXTS_MIN_LIMIT = 1073741824;  // texts load only without a tight limit
// How often the calling thread asks the stop predicate while the loaders run.
constexpr auto STOP_POLL = std::chrono::milliseconds(10);

bool texts_wanted() { return !LIGHT && clean_cache_limit() >= TEXTS_MIN_LIMIT; }

// Whether the caller asks the prewarm to stop; a predicate that throws asks
// it too.
bool stop_asked(const std::function<bool()>& stop_requested) noexcept {
  if (!stop_requested) return false;
  try {
    return stop_requested();
  } catch (...) {
    return true;
  }
}

// What the loaders share with the calling thread: the stop it passes on to
// them, and how many of them still run.
struct Loaders {
  std::atomic<bool> quit{false};
  std::mutex mu;
  std::condition_variable cv_quit, cv_ended;
  int running = 0;

  // Sleeps for d, or less when quit comes first.
  void pause(std::chrono::duration<double> d) {
    std::unique_lock<std::mutex> lock(mu);
    cv_quit.wait_for(lock, d, [&] { return quit.load(); });
  }
  void ended() {
    {
      std::lock_guard<std::mutex> lock(mu);
      --running;
    }
    cv_ended.notify_all();
  }
  // Waits for every loader to end, passing a stop on as soon as
  // stop_requested asks it (see stop_asked).
  void wait(const std::function<bool()>& stop_requested) {
    std::unique_lock<std::mutex> lock(mu);
    const auto all_ended = [&] { return running == 0; };
    while (stop_requested && !quit && !cv_ended.wait_for(lock, STOP_POLL, all_ended)) {
      lock.unlock();
      const bool stop = stop_asked(stop_requested);
      lock.lock();
      if (stop) {
        quit = true;
        cv_quit.notify_all();
      }
    }
    cv_ended.wait(lock, all_ended);
  }
};

void prewarm_worker(const std::string& db_path, const std::vector<int64_t>& ids, double pause_s, int batch,
                    Loaders& loaders) {
  try {
    Connection& conn = get_conn(db_path);
    int done = 0;
    for (int64_t fid : ids) {
      if (loaders.quit || !texts_wanted()) break;
      if (SEARCHING) {
        loaders.pause(std::chrono::milliseconds(50));
        continue;
      }
      if (!cache_contains(fid)) {
        const uint64_t generation = cache_generation();
        if (CleanEntryPtr entry = read_clean_entry(conn, fid)) _cache_put(fid, std::move(entry), generation);
      }
      ++done;
      if (pause_s > 0 && batch > 0 && done % batch == 0) loaders.pause(std::chrono::duration<double>(pause_s));
    }
  } catch (...) {
    // A failing worker ends quietly; the books it did not load are read on
    // demand by the searches that need them.
  }
  try {
    // Closed now rather than when the thread's objects go, so that the
    // connection is closed by the time the caller sees this loader ended.
    close_thread_conn(db_path);
  } catch (...) {
    // Closing cannot fail in a way that matters: the loader ends.
  }
  loaders.ended();
}

}  // namespace

void prewarm_clean_cache(const std::string& db_path, int workers, double pause_s, int batch,
                         const std::function<void()>& on_chars_ready, const std::function<bool()>& stop_requested) {
  const auto stopped = [&] { return stop_asked(stop_requested); };
  const bool load_texts = texts_wanted();
  std::vector<int64_t> ids;
  try {
    _invalidate_clean_cache();
    if (!stopped()) {
      Connection& conn = get_conn(db_path);
      if (LIGHT) {
        ensure_gram_table(conn);  // the light mode reads the bigram index
      } else {
        _reload_chars_cache(conn);
        if (load_texts) {
          Stmt s(conn, "SELECT file_id FROM book_clean ORDER BY file_id");
          while (s.step()) ids.push_back(s.col_int(0));
        }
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
  if (!load_texts || ids.empty() || stopped()) return;
  workers = std::max(1, workers);
  std::vector<std::vector<int64_t>> dealt(static_cast<size_t>(workers));
  for (size_t k = 0; k < ids.size(); ++k) dealt[k % static_cast<size_t>(workers)].push_back(ids[k]);
  Loaders loaders;
  loaders.running = workers;
  std::vector<std::thread> pool;
  for (auto& part : dealt) {
    try {
      pool.emplace_back(prewarm_worker, db_path, std::cref(part), pause_s, batch, std::ref(loaders));
    } catch (...) {
      loaders.ended();  // never started; its books are read on demand
    }
  }
  loaders.wait(stop_requested);
  for (auto& t : pool) t.join();
}

}  // namespace quillora
