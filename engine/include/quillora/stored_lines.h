// Reading stored lines back one at a time, by book and line number: what an
// export of search results needs for each line a hit touches. One prepared
// statement serves every read, so a hundred thousand reads cost one
// statement's preparation and one index lookup each.
//
// A LineReader belongs to the thread of its connection and must not outlive
// the connection's use on that thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace quillora {

class Connection;

class LineReader {
 public:
  explicit LineReader(Connection& conn);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The stored text of line line_no (from 0) of book file_id; "" when the
  // library holds no such line. The view stays valid until the next call.
  // Database errors rise as Error.
  std::string_view text(int64_t file_id, int64_t line_no);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillora
