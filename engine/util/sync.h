// The mutex and condition variable of the engine's hot hand-offs (a search
// handing work to its helper threads, the import's workers handing books to
// the writer), and waiting on an atomic value. Elsewhere they are the
// standard library's; on Windows they are the system's slim reader/writer
// lock, condition variable and WaitOnAddress. The MinGW runtime's mutex and
// condition variable sit on kernel events and semaphores, a round trip to
// the kernel (under Wine, to its server) for every wait and wake; and its
// atomic wait, built on a pool of those, was seen to miss a wake-up and
// leave two threads waiting on each other for good.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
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

// Blocks while *address still holds the size bytes at *old (it may return
// early: callers check again); wakes every thread blocked on address.
void wait_on_address(const volatile void* address, const void* old, size_t size);
void wake_address(const volatile void* address);

// Waits until a no longer holds old, as a.wait(old) does.
template <class T>
void atomic_wait(const std::atomic<T>& a, T old) {
  static_assert(sizeof(std::atomic<T>) == sizeof(T) && std::atomic<T>::is_always_lock_free);
  while (a.load(std::memory_order_acquire) == old) wait_on_address(&a, &old, sizeof old);
}

// Wakes every thread in atomic_wait on a, as a.notify_all() does.
template <class T>
void atomic_notify_all(std::atomic<T>& a) {
  wake_address(&a);
}

#else

using Mutex = std::mutex;
using CondVar = std::condition_variable;

template <class T>
void atomic_wait(const std::atomic<T>& a, T old) {
  a.wait(old, std::memory_order_acquire);
}

template <class T>
void atomic_notify_all(std::atomic<T>& a) {
  a.notify_all();
}

#endif

}  // namespace quillora
