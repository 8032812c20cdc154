// Who may write the bigram index, and when: one build, update or emptying
// at a time in the process, and the library's commits taking their books
// out of the index's list (see gram_writer.cpp).
#pragma once

#include <mutex>

namespace quillora::grams_detail {

// Holds GRAMS_WRITE for a build, update or emptying. Letting it go takes
// the queued books out first, and then once more for books queued while it
// was being let go.
class GramsWriter {
 public:
  GramsWriter();
  ~GramsWriter();
  GramsWriter(const GramsWriter&) = delete;
  GramsWriter& operator=(const GramsWriter&) = delete;
  // Whether another writer held the lock when this one came.
  bool waited() const { return waited_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool waited_ = false;
};

}  // namespace quillora::grams_detail
