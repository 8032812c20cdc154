// The calling thread's connection to the library for the length of a job's
// body, on the background threads of the window's jobs.
//
// Whatever way the body leaves the scope (it returns early, finishes or
// throws), the thread's connection to db_path is closed, quietly, and
// before a catch around the scope runs: a job's failure is reported after
// its connection is gone, as its success is. A body that must let go of
// the database before it reports success calls close(), whose failure
// rises like the body's own.
#pragma once

#include <string>
#include <utility>

namespace quillora::app {

class ConnScope {
 public:
  explicit ConnScope(std::string db_path) : db_path_(std::move(db_path)) {}
  ~ConnScope();
  ConnScope(const ConnScope&) = delete;
  ConnScope& operator=(const ConnScope&) = delete;

  // Closes the connection now; a failure throws.
  void close();

 private:
  std::string db_path_;
};

}  // namespace quillora::app
