// Failures of writing, made on purpose: while a FileSizeLimit lives, every
// write past its size fails at once with EFBIG, as on a full disk, whoever
// runs the test (root too, whom no permission stops).
#pragma once

#include <csignal>

#include <sys/resource.h>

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
