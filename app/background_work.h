// The window's background threads: the import, removal, variant-map,
// start-up and bigram jobs. Each runs a plain function that talks to the window only
// through msg_q. Closing the window asks every job to stop and waits a
// little for them, so that each closes its own database connection and a
// clean exit leaves the library's files whole and alone; a job that cannot
// stop in time is abandoned, as its committed work is safe anyway.
//
// The writer gate keeps the window's long writers of library.db apart: the
// completion of cleaned texts at start-up (one long transaction), the
// import (the rebuild's too) and the removal; a quick removal started
// beside an import goes without it, as the two may overlap. A writer takes the gate on its own thread, never on the UI
// thread, so the window never waits on the database's busy timeout; the UI
// thread only tries it (see try_write).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quillora::app {

class BackgroundWork {
 public:
  BackgroundWork() = default;
  ~BackgroundWork();
  BackgroundWork(const BackgroundWork&) = delete;
  BackgroundWork& operator=(const BackgroundWork&) = delete;

  struct State;
  // What a job may use of the window's background work, safely even after
  // the window is gone: the stop request and the writer gate.
  class Token {
   public:
    explicit Token(std::shared_ptr<State> state) : state_(std::move(state)) {}
    bool stop_requested() const;
    std::timed_mutex& writer_gate() const;
    // Takes the writer gate, waiting as long as another writer holds it;
    // false, without the gate, when a stop is requested meanwhile.
    bool take_writer_gate(std::unique_lock<std::timed_mutex>& lock) const;

   private:
    std::shared_ptr<State> state_;
  };

  // Runs job on a new thread. The job should return soon after its
  // token's stop_requested() turns true.
  void start(std::function<void(const Token&)> job);

  bool stop_requested() const { return state_->stop.load(std::memory_order_relaxed); }
  // The number of jobs still running.
  int running() const;

  // Asks every job to stop and waits up to `patience` for them all to end;
  // true when they did. Jobs still running afterwards are abandoned.
  bool stop_and_wait(std::chrono::milliseconds patience);

  std::timed_mutex& writer_gate() { return state_->writer_gate; }

  // Closes the calling job's connection to db_path, swallowing a failure:
  // the last step of a job whose outcome is already known or reported.
  static void close_conn_quietly(const std::string& db_path);

 private:
  struct Job {
    std::thread thread;
    bool done = false;
  };
  // Shared with the threads, so that an abandoned job outlives nothing it
  // touches.
 public:
  struct State {
    std::atomic<bool> stop{false};
    std::mutex mu;
    std::condition_variable cv_done;
    std::list<Job> jobs;
    std::timed_mutex writer_gate;
  };

 private:
  void reap_locked();

  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace quillora::app
