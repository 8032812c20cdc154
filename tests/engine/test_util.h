// Helpers shared by the engine tests: scratch directories and files, shell
// commands, and threads that are always joined.
#pragma once

#include <gtest/gtest.h>
#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Old 16-bit keywords that windows.h still defines away; tests use the words.
#undef near
#undef far
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "quillora/paths.h"

namespace quillora::test {

// A build of the bigram index points TMP and TEMP at the tmp folder of its
// library, which goes with each test's directory: the tests' own temporary
// folder is pinned first, once per test program.
inline const bool TMPDIR_PINNED = [] {
#ifdef _WIN32
  // Windows finds its temporary folder through TMP and TEMP, which a build
  // points elsewhere; TempDir takes its base once, before any build.
#else
  setenv("TMPDIR", std::filesystem::temp_directory_path().c_str(), 0);
#endif
  return true;
}();

// A fresh directory under the system temp folder, removed when the object dies.
class TempDir {
 public:
  TempDir() {
    // Taken once: building the bigram index points TMP and TEMP at a folder
    // of its library, which a later test may already have removed.
    static const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device rd;
    path_ = base /
            ("quillora-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // UTF-8, as the engine takes paths (std::string of a path would be in
  // the ANSI code page on Windows).
  std::string str() const { return from_path(path_); }
  // In the system's own separators, as the engine shows paths.
  std::string file(std::string_view name) const {
    return from_path((path_ / to_path(name)).make_preferred());
  }

 private:
  std::filesystem::path path_;
};

// A path written with '/' in the system's own separators, as the engine
// shows paths in its messages.
inline std::string native(std::string path) {
#ifdef _WIN32
  for (char& c : path)
    if (c == '/') c = '\\';
#endif
  return path;
}

inline void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(to_path(path).parent_path());
  std::ofstream out(to_path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(to_path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

#ifdef _WIN32

// What a command line appends to drop its standard error.
inline constexpr const char* NO_STDERR = " 2>NUL";

inline std::wstring wide(std::string_view utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Runs a command through cmd.exe; returns (exit status, standard output).
// The command is passed as UTF-16, so Chinese paths and queries survive.
inline std::pair<int, std::string> run_command(const std::string& cmd) {
  // cmd.exe /c drops the first and last quote of a command that starts with
  // one: the whole command is quoted once more.
  FILE* p = _wpopen(wide("\"" + cmd + "\"").c_str(), L"rb");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  return {_pclose(p), out};
}

// A word for cmd.exe, quoted so that spaces pass through (the tests' words
// hold no quotes).
inline std::string shell_quote(std::string_view s) { return "\"" + std::string(s) + "\""; }

#else

inline constexpr const char* NO_STDERR = " 2>/dev/null";

// Runs a shell command; returns (exit status, standard output).
inline std::pair<int, std::string> run_command(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  return {WEXITSTATUS(status), out};
}

// A word for the shell, quoted so that it passes through unchanged.
inline std::string shell_quote(std::string_view s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

#endif

#ifdef QUILLORA_CLI
// Runs quillora-cli --data DATA ARGS... with its standard error discarded;
// returns (exit status, standard output).
inline std::pair<int, std::string> run_cli(std::string_view data, const std::vector<std::string>& args) {
  std::string cmd = QUILLORA_CLI;
  cmd.append(" --data ").append(shell_quote(data));
  for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(NO_STDERR);
  return run_command(cmd);
}

// As run_cli, keeping what it wrote on standard error in err.
inline std::pair<int, std::string> run_cli(std::string_view data, const std::vector<std::string>& args,
                                           std::string& err) {
  const std::string err_file =
      (std::filesystem::temp_directory_path() / ("quillora-cli-err-" + std::to_string(getpid()))).string();
  std::string cmd = QUILLORA_CLI;
  cmd.append(" --data ").append(shell_quote(data));
  for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(" 2>").append(shell_quote(err_file));
  auto result = run_command(cmd);
  err = read_file(err_file);
  std::filesystem::remove(err_file);
  return result;
}
#endif

// A thread of a test that is joined whenever the object dies, so that a
// failed ASSERT_* or an exception in the test body can neither end the
// process (a joinable std::thread being destroyed) nor leave the thread
// running on what the test has destroyed. What the body throws is reported
// as a failure of the test; an ASSERT_* in the body returns from the body
// only.
class JoinedThread {
 public:
  template <class Body>
  explicit JoinedThread(Body body)
      : thread_([body = std::move(body)]() mutable {
          try {
            body();
          } catch (const std::exception& e) {
            ADD_FAILURE() << "a thread of the test threw: " << e.what();
          } catch (...) {
            ADD_FAILURE() << "a thread of the test threw";
          }
        }) {}
  ~JoinedThread() { join(); }
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

}  // namespace quillora::test
