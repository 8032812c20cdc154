// Reading stored lines back one at a time.
#include "quillora/stored_lines.h"

#include <string>

#include "store/db.h"

namespace quillora {

// Looks up single lines by file and line number, reusing one prepared statement and one string
// buffer across calls.
struct LineReader::Impl {
  explicit Impl(Connection& conn) : stmt(conn, "SELECT text FROM lines WHERE file_id=? AND line_no=?") {}
  Stmt stmt;
  std::string text;
};

LineReader::LineReader(Connection& conn) : impl_(std::make_unique<Impl>(conn)) {}

LineReader::~LineReader() = default;

std::string_view LineReader::text(int64_t file_id, int64_t line_no) {
  Stmt& s = impl_->stmt;
  s.bind(1, file_id).bind(2, line_no);
  impl_->text.clear();
  // Copied out before reset, which invalidates the column's bytes; a missing or NULL line leaves
  // the text empty.
  if (s.step() && !s.col_is_null(0)) impl_->text.assign(s.col_text(0));
  s.reset();
  return impl_->text;
}

}  // namespace quillora
