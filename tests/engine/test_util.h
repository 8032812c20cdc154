// Helpers shared by the engine tests: scratch directories and files, shell
// commands, and threads that are always joined.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace quillora::test {

// A build of the bigram index points TMP and TEMP at the tmp folder of its
// library, which goes with each test's directory: the tests' own temporary
// folder is pinned first, once per test program.
inline const bool TMPDIR_PINNED = [] {
  setenv("TMPDIR", std::filesystem::temp_directory_path().c_str(), 0);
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
  std::string str() const { return path_.string(); }
  std::string file(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, std::string_view bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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

#ifdef QUILLORA_CLI
// Runs quillora-cli --data DATA ARGS... with its standard error discarded;
// returns (exit status, standard output).
inline std::pair<int, std::string> run_cli(std::string_view data, const std::vector<std::string>& args) {
  std::string cmd = QUILLORA_CLI;
  cmd.append(" --data ").append(shell_quote(data));
  for (const auto& a : args) cmd.append(" ").append(shell_quote(a));
  cmd.append(" 2>/dev/null");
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
