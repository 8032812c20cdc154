/*
 * Carries messages between threads through one deque; post, try_take and size each lock the same
 * mutex, so a returned size may already be out of date.
 */
#include "messages.h"

namespace quillora::app {

void MsgQueue::post(Message m) {
  std::lock_guard<std::mutex> lock(mu_);
  items_.push_back(std::move(m));
}

std::optional<Message> MsgQueue::try_take() {
  std::lock_guard<std::mutex> lock(mu_);
  if (items_.empty()) return std::nullopt;
  std::optional<Message> m(std::move(items_.front()));
  items_.pop_front();
  return m;
}

size_t MsgQueue::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

}  // namespace quillora::app
