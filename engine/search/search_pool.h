// The helper threads of a search: a few threads (one fewer than the
// processors, at most three) that wait for work for as long as the process
// runs. One search at a time hands them a task, which each runs on its own
// connection to the library while the searching thread works too; a search
// that finds them busy works alone.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "util/sync.h"

namespace quillora {

class Connection;

namespace search_detail {

// Threads that share the work of a large search. Each keeps its own
// connection (to the library last searched) between searches, so that a
// search does not pay for opening one.
class SearchPool {
 public:
  static SearchPool& instance();

  // Helper threads, the caller not counted (none on a single processor).
  size_t helpers() const { return threads_.size(); }

  // Runs task(connection) on every helper thread while the caller works,
  // then waits for all of them. Only one search uses the helpers at a time;
  // false when they are busy (the caller then works alone).
  bool try_start(const std::string& db_path, std::function<void(Connection&, size_t)> task);

  // Waits for every helper to end the task, then frees the helpers for the
  // next search.
  void wait();

  // Has every helper close its connection, once no search holds them
  // (waiting up to patience for one that does; false when it ran on).
  // A later search opens them again. Does nothing before the first search.
  static bool close_connections(std::chrono::milliseconds patience);

 private:
  SearchPool();

  void loop(size_t index);

  std::vector<std::thread> threads_;
  Mutex mu_;
  CondVar cv_, done_cv_;
  std::function<void(Connection&, size_t)> task_;
  std::string path_;
  size_t pending_ = 0;
  uint64_t generation_ = 0;
  std::atomic<bool> busy_{false};
};

}  // namespace search_detail

}  // namespace quillora
