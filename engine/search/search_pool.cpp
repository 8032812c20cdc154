// The helper threads of a search: started with the first search, never
// stopped, each keeping its connection to the library last searched.
#include "search/search_pool.h"

#include <algorithm>

#include "quillora/library.h"
#include "store/db.h"

namespace quillora::search_detail {

namespace {
std::atomic<SearchPool*> started_pool{nullptr};
}  // namespace

SearchPool& SearchPool::instance() {
  // Never destroyed: its threads wait for work until the process ends.
  static SearchPool* pool = [] {
    auto* p = new SearchPool();
    started_pool.store(p);
    return p;
  }();
  return *pool;
}

bool SearchPool::close_connections(std::chrono::milliseconds patience) {
  SearchPool* pool = started_pool.load();
  if (pool == nullptr) return true;
  const auto until = std::chrono::steady_clock::now() + patience;
  bool idle = false;
  while (!pool->busy_.compare_exchange_strong(idle, true)) {
    idle = false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  {
    // A round without a task or a library: each helper closes the
    // connection it kept and opens none.
    std::lock_guard<Mutex> lock(pool->mu_);
    pool->task_ = nullptr;
    pool->path_.clear();
    pool->pending_ = pool->threads_.size();
    ++pool->generation_;
  }
  pool->cv_.notify_all();
  pool->wait();
  return true;
}

bool SearchPool::try_start(const std::string& db_path, std::function<void(Connection&, size_t)> task) {
  // A flag, not a lock: the thread that holds the helpers may ask again
  // (a light-mode search unpacking a group) and must simply be told no.
  bool idle = false;
  if (!busy_.compare_exchange_strong(idle, true)) return false;
  {
    std::lock_guard<Mutex> lock(mu_);
    task_ = std::move(task);
    path_ = db_path;
    pending_ = threads_.size();
    ++generation_;
  }
  cv_.notify_all();
  return true;
}

void SearchPool::wait() {
  std::unique_lock<Mutex> lock(mu_);
  done_cv_.wait(lock, [&] { return pending_ == 0; });
  task_ = nullptr;
  lock.unlock();
  busy_.store(false);
}

SearchPool::SearchPool() {
  unsigned n = std::min(4u, std::max(1u, std::thread::hardware_concurrency()));
  for (unsigned k = 1; k < n; ++k) threads_.emplace_back([this, k] { loop(k); });
  for (auto& t : threads_) t.detach();
}

void SearchPool::loop(size_t index) {
  uint64_t seen = 0;
  std::string last_path;
  while (true) {
    std::function<void(Connection&, size_t)> task;
    std::string path;
    {
      std::unique_lock<Mutex> lock(mu_);
      cv_.wait(lock, [&] { return generation_ != seen; });
      seen = generation_;
      task = task_;
      path = path_;
    }
    try {
      if (!last_path.empty() && last_path != path) close_thread_conn(last_path);
      last_path = path;
      // A helper only reads: a library that may not be written is read too.
      if (task) task(get_reading_conn(path), index);
    } catch (...) {
      // The task records its own errors; a connection that cannot be
      // opened (or closed) leaves the work to the other threads.
    }
    {
      std::lock_guard<Mutex> lock(mu_);
      --pending_;
    }
    done_cv_.notify_all();
  }
}

}  // namespace quillora::search_detail

namespace quillora {

bool close_search_helper_conns(int patience_ms) {
  return search_detail::SearchPool::close_connections(std::chrono::milliseconds(patience_ms));
}

}  // namespace quillora
