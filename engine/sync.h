// The mutex and condition variable of the engine's hot hand-offs (a search
// handing work to its helper threads, the import's workers handing books to
// the writer). Elsewhere they are the standard library's; on Windows they
// are the system's slim reader/writer lock and condition variable, since
// the standard ones of the MinGW runtime sit on kernel events and
// semaphores, which cost a round trip to the kernel (under Wine, to its
// server) for every wait and wake.
#pragma once

#include <condition_variable>
#include <mutex>

namespace quillora {

#ifdef _WIN32

class Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock();
  void unlock();
  bool try_lock();

 private:
  friend class CondVar;
  void* lock_ = nullptr;  // an SRWLOCK, all zero when free
};

// Waits with a std::unique_lock<Mutex>, as std::condition_variable does
// with a std::unique_lock<std::mutex>.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;
  void wait(std::unique_lock<Mutex>& lock);
  template <class Pred>
  void wait(std::unique_lock<Mutex>& lock, Pred pred) {
    while (!pred()) wait(lock);
  }
  void notify_one();
  void notify_all();

 private:
  void* cv_ = nullptr;  // a CONDITION_VARIABLE, all zero when new
};

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

#endif

}  // namespace quillora
