// The export of a content search's results: every hit the search held (not
// only the rows shown) written as a tab-separated file, one data line per
// line of text a hit touches, each line's text read again from the library,
// the matched segments of a phrase search enclosed in 【】.
//
//   # 检索词：{query}\t模式：{连续短语|同字共现}\t命中 {total} 条\t导出时间：{yyyy-MM-dd HH:mm:ss}
//   所在目录\t书名\t行号\t内容
//   {folder}\t{name}\t{line from 1}\t{text}
//   ...
//
// UTF-8 with the byte-order mark, CR LF after every line (export_file.h).
// No field is quoted: a TAB inside a name or a text goes in as it is. The
// file is written as the lines are read, through one prepared statement;
// nothing but the hit list and the current line is held.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QDateTime>
#include <QString>

#include "quillora/export_format.h"
#include "quillora/search.h"

namespace quillora::app {

// The export's text is the engine's (quillora/export_format.h), shared with
// quillora-cli; these are its names in the window.
using quillora::Segment;

inline std::vector<int64_t> _result_line_nos(int64_t hit_line, const std::vector<Span>& spans) {
  return result_line_nos(hit_line, spans);
}
inline std::vector<Segment> _segs_for_line(int64_t ln, int64_t /*hit_line*/, const std::vector<Span>& spans) {
  return segs_for_line(ln, spans);
}
inline std::string _mark_highlight(std::string_view text, std::vector<Segment> segs) {
  return mark_highlight(text, std::move(segs));
}

// The header line for a search of query in mode ("phrase" or "unordered")
// with total hits, exported at `at` (local time).
QString export_header(const QString& query, const QString& mode, int64_t total, const QDateTime& at);

}  // namespace quillora::app
