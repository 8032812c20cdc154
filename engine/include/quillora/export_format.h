// The files the window and quillora-cli export, as text: a whole book, and
// the results of a content search. Both are UTF-8 beginning with the
// byte-order mark, with CR LF after every line, the last one too; writing
// them to disk (whole, or not at all) is the caller's.
//
// The results export, tab-separated, one data line per line of text a hit
// touches, each line's text read again from the library, the matched
// segments of a phrase search enclosed in 【】:
//
//   # 检索词：{query}\t模式：{连续短语|同字共现}\t命中 {total} 条\t导出时间：{yyyy-MM-dd HH:mm:ss}
//   所在目录\t书名\t行号\t内容
//   {folder}\t{name}\t{line from 1}\t{text}
//
// No field is quoted: a TAB inside a name or a text goes in as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillora/search.h"

namespace quillora {

class LineReader;

inline constexpr std::string_view EXPORT_BOM = "\xEF\xBB\xBF";
inline constexpr std::string_view EXPORT_LINE_END = "\r\n";

// A segment of a line: start and end in characters (code points), end
// exclusive.
using Segment = std::pair<int64_t, int64_t>;

// The lines a hit touches: the distinct lines of its spans in the order
// they first occur; the hit's own line when it has no spans.
std::vector<int64_t> result_line_nos(int64_t hit_line, const std::vector<Span>& spans);

// The segments of the spans that lie on line ln, in span order.
std::vector<Segment> segs_for_line(int64_t ln, const std::vector<Span>& spans);

// text (UTF-8) with the segments enclosed in 【】: segments outside the
// text dropped, the rest ordered by start and merged where they overlap or
// touch. The text unchanged when no segment remains.
std::string mark_highlight(std::string_view text, std::vector<Segment> segs);

// The header line for a search of query in mode ("phrase" or "unordered")
// with total hits, exported at timestamp ("yyyy-MM-dd HH:mm:ss", local).
std::string results_export_header(std::string_view query, std::string_view mode, int64_t total,
                                  std::string_view timestamp);

inline constexpr std::string_view RESULTS_COLUMN_TITLES = "所在目录\t书名\t行号\t内容";

// Hands write_line (without its line end) the data line of every line each
// hit touches, in hit order, reading the texts through reader; marks the
// segments when phrase. The number of data lines. Database errors rise.
int64_t results_export_rows(LineReader& reader, const std::vector<SearchHit>& hits, bool phrase,
                            const std::function<void(std::string_view)>& write_line);

}  // namespace quillora
