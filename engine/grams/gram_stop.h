// How a build or update of the bigram index stops part-way: the caller's
// stop predicate (quillora/grams.h), asked at the points where the work may
// end (StopPoll), and what unwinds the work once it answers true
// (GramStopped).
#pragma once

#include <functional>

namespace quillora::grams_detail {

// Thrown by StopPoll::poll once the predicate answers true. It derives from
// nothing, so that no handler of errors mistakes it for one and carries on:
// it unwinds to the public call, which returns quietly. On its way the open
// transaction of the index rolls back, the runs' files close and the
// connections opened for the work are closed.
struct GramStopped {};

// The predicate of one build or update, asked on the thread that runs the
// work, between pieces of it a few milliseconds long (a book, a chunk of
// keys), never once per key. Empty: the work is never stopped.
class StopPoll {
 public:
  StopPoll() = default;
  // Keeps a reference: the predicate must outlive the work.
  explicit StopPoll(const std::function<bool()>& stop_requested)
      : stop_requested_(stop_requested ? &stop_requested : nullptr) {}

  void poll() const {
    if (stop_requested_ && (*stop_requested_)()) throw GramStopped{};
  }

 private:
  const std::function<bool()>* stop_requested_ = nullptr;
};

}  // namespace quillora::grams_detail
