#include "background_work.h"

#include <iostream>

#include "quillora/library.h"

namespace quillora::app {

void BackgroundWork::close_conn_quietly(const std::string& db_path) {
  try {
    close_thread_conn(db_path);
  } catch (...) {
    // Silent: the job's outcome is already known; closing only tidies up.
  }
}

BackgroundWork::~BackgroundWork() { stop_and_wait(std::chrono::milliseconds(0)); }

bool BackgroundWork::Token::stop_requested() const { return state_->stop.load(std::memory_order_relaxed); }

std::timed_mutex& BackgroundWork::Token::writer_gate() const { return state_->writer_gate; }

bool BackgroundWork::Token::take_writer_gate(std::unique_lock<std::timed_mutex>& lock) const {
  lock = std::unique_lock<std::timed_mutex>(state_->writer_gate, std::defer_lock);
  while (!lock.try_lock_for(std::chrono::milliseconds(100))) {
    if (stop_requested()) return false;
  }
  return true;
}

void BackgroundWork::start(std::function<void(const Token&)> job) {
  std::lock_guard<std::mutex> lock(state_->mu);
  reap_locked();
  Job& entry = state_->jobs.emplace_back();
  // The entry's address stays valid in a list until it is reaped, which
  // happens only after its thread has marked it done.
  entry.thread = std::thread([state = state_, self = &entry, job = std::move(job)] {
    try {
      job(Token(state));
    } catch (const std::exception& e) {
      // Jobs catch their own failures and report them; one that escapes
      // is printed, as the window's drain prints a failing reaction.
      std::cerr << "后台任务出错: " << e.what() << std::endl;
    } catch (...) {
      std::cerr << "后台任务出错: 未知异常" << std::endl;
    }
    std::lock_guard<std::mutex> done_lock(state->mu);
    self->done = true;
    state->cv_done.notify_all();
  });
}

int BackgroundWork::running() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  int n = 0;
  for (const Job& j : state_->jobs) n += j.done ? 0 : 1;
  return n;
}

void BackgroundWork::reap_locked() {
  for (auto it = state_->jobs.begin(); it != state_->jobs.end();) {
    if (it->done && it->thread.joinable()) {
      it->thread.join();  // ends at once: the body has returned
      it = state_->jobs.erase(it);
    } else {
      ++it;
    }
  }
}

bool BackgroundWork::stop_and_wait(std::chrono::milliseconds patience) {
  state_->stop.store(true);
  std::unique_lock<std::mutex> lock(state_->mu);
  const bool all_done = state_->cv_done.wait_for(lock, patience, [this] {
    for (const Job& j : state_->jobs) {
      if (!j.done) return false;
    }
    return true;
  });
  reap_locked();
  // Abandoned jobs keep their entries (and the state) alive through their
  // own reference; the process usually ends under them.
  for (Job& j : state_->jobs) {
    if (j.thread.joinable()) j.thread.detach();
  }
  return all_done;
}

}  // namespace quillora::app
