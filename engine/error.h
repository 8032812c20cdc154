// Errors of the engine.
//
// Every failure the engine lets rise is an Error carrying the message the
// user will read (Chinese where the system has its own words). DbError marks
// failures that come from SQLite, so callers that must tell "SQLite 错误 ..."
// apart from other failures can do so.
#pragma once

#include <stdexcept>
#include <string>

namespace quillora {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

class DbError : public Error {
 public:
  DbError(const std::string& message, int code) : Error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

}  // namespace quillora
