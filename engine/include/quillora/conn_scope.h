// The calling thread's connection to a library for the length of a scope,
// for the work a thread of the window or the command-line tool does.
//
// However the scope is left (the work returns early, finishes or throws),
// the thread's connection to db_path (get_conn) is closed, quietly, and
// before a catch around the scope runs: the work's failure is reported
// after its connection is gone, as its success is. Work that must let go
// of the database before it reports success calls close(), whose failure
// rises like the work's own.
#pragma once

#include <string>
#include <utility>

namespace quillora {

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

}  // namespace quillora
