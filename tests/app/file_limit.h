// Failures of writing, made on purpose: while a FileSizeLimit lives, every
// write past its size fails at once with EFBIG, as on a full disk, whoever
// runs the test (root too, whom no permission stops). Windows has no such
// limit: there SKIP_WITHOUT_FILE_LIMIT() skips the rest of the test.
#pragma once

#ifdef _WIN32

#include <QTest>

#define SKIP_WITHOUT_FILE_LIMIT() QSKIP("no file size limit to stand for a full disk on Windows")

using rlim_t = unsigned long long;

namespace quillora::app::test {

// Never reached: the test is skipped before it.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t) {}
};

}  // namespace quillora::app::test

#else

#include <csignal>

#include <sys/resource.h>

#define SKIP_WITHOUT_FILE_LIMIT() \
  do {                            \
  } while (false)

namespace quillora::app::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Past the limit the system sends SIGXFSZ, which would end the test;
    // ignored, the write fails instead.
    std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
};

}  // namespace quillora::app::test

#endif
