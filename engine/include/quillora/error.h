// Errors of the engine, and how the engine treats them.
//
// Every failure the engine lets rise is an Error carrying the message the
// user will read, in Chinese (SQLite's own message is passed on as it is).
// DbError marks failures that come from SQLite, so callers that must tell
// "SQLite 错误 ..." apart from other failures can do so.
//
// The policy, followed by every catch in the engine, the tool and the
// window:
//  1. A failure rises to the caller, who knows what the user was doing and
//     can say so; work half done is rolled back before it rises.
//  2. A catch that does not rethrow records the failure where the caller
//     can see it: a failed book in the import report, an index that reads
//     "not ready", a status the window shows.
//  3. Only a silence that the behaviour requires swallows a failure, and a
//     one-line comment beside it says why: a progress callback that must
//     not stop the work, a best-effort cleanup on a path that already
//     fails, a cache or index that is simply rebuilt when it cannot be
//     trusted.
//  4. catch (...) is kept for what must catch everything: a thread's body,
//     a callback into SQLite, a destructor, a noexcept hook, work whose
//     failure, of whatever kind, is rethrown, recorded (2) or, for the
//     reason its comment gives, silent (3). Elsewhere a catch names the
//     errors it expects.
#pragma once

#include <stdexcept>
#include <string>

namespace quillora {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// SQLite's code for a write that found no room (SQLITE_FULL). Every write
// of the engine that fails for want of disk space carries it, with a
// message that says so in Chinese and names the folder.
inline constexpr int DB_DISK_FULL = 13;
// SQLite's code for a damaged database file (SQLITE_CORRUPT); its message
// says what helps.
inline constexpr int DB_DAMAGED = 11;

class DbError : public Error {
 public:
  DbError(const std::string& message, int code) : Error(message), code_(code) {}
  int code() const { return code_; }
  bool disk_full() const { return code_ == DB_DISK_FULL; }
  bool damaged() const { return code_ == DB_DAMAGED; }

 private:
  int code_;
};

}  // namespace quillora
