// Messages from worker threads to the window, and the queue that carries
// them.
//
// Workers never touch a widget. They post plain values: a kind text followed
// by positional arguments whose number and types the kind fixes (the list of
// kinds, with the reaction each reaches, is in ReaderApp::_install_reactions).
// The UI thread takes them one at a time in posting order. A message owns
// its values; the poster hands them over and keeps no reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "quillora/search.h"

namespace quillora::app {

// A book as the title search finds it.
struct BookRow {
  int64_t id = 0;
  std::string name;
  std::string folder;
  std::string encoding;
  int64_t size = 0;
  bool operator==(const BookRow&) const = default;
};

// (file base name, error text) of a file that failed to import.
using Failure = std::pair<std::string, std::string>;

// One positional argument. Texts are UTF-8.
using Value = std::variant<bool, int64_t, double, std::string, std::vector<int64_t>, std::vector<Failure>,
                           std::vector<SearchHit>, std::vector<BookRow>>;

struct Message {
  std::string kind;
  std::vector<Value> args;

  Message() = default;
  template <class... Args>
  explicit Message(std::string k, Args&&... a) : kind(std::move(k)) {
    args.reserve(sizeof...(Args));
    (args.emplace_back(std::forward<Args>(a)), ...);
  }
};

// Thrown when a reaction reads an argument that the message does not carry
// or that has another type: a malformed message.
class MessageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The argument at index i as a T; throws MessageError otherwise.
template <class T>
const T& arg(const Message& m, size_t i) {
  if (i >= m.args.size()) {
    throw MessageError("消息 " + m.kind + " 缺少第 " + std::to_string(i + 1) + " 个参数");
  }
  const T* v = std::get_if<T>(&m.args[i]);
  if (v == nullptr) {
    throw MessageError("消息 " + m.kind + " 的第 " + std::to_string(i + 1) + " 个参数类型不符");
  }
  return *v;
}

// An unbounded first-in-first-out queue of messages. Any thread may post;
// posting never waits for the window (the lock is held only to link the
// message in). Only the UI thread takes.
class MsgQueue {
 public:
  void post(Message m);
  template <class... Args>
  void post(std::string kind, Args&&... args) {
    post(Message(std::move(kind), std::forward<Args>(args)...));
  }

  // The oldest message, or nothing when the queue is empty. Never waits.
  std::optional<Message> try_take();

  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<Message> items_;
};

}  // namespace quillora::app
