// What the results list hands the reading pane: the target of a row, and a
// request to show one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillora/search.h"

namespace quillora::app {

// What a row of the results list opens: the book, the hit's line and spans,
// and the book's name as the search found it. Ids of removed books are
// reused, so a row opens a book only while its id still carries that name.
struct ResultRow {
  int64_t fid = 0;
  int64_t line = 0;
  std::vector<Span> spans;
  std::string name;
};

// A hit the reading pane is asked to show: the line to centre, the row's
// target when the index is a row, and the row's place for the match label.
struct HitRequest {
  int64_t line_no = 0;
  std::optional<ResultRow> hit;  // none when the index is not a row
  int64_t place = 0;             // among the rows shown, from 1; 0 when not a row
  int64_t rows = 0;              // rows shown
  int64_t total = 0;             // the search's exact total
};

}  // namespace quillora::app
