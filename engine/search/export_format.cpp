// The text of the book and results exports (include/quillora/export_format.h).
#include "quillora/export_format.h"

#include <algorithm>

#include "quillora/stored_lines.h"
#include "quillora/utf8.h"

namespace quillora {

// Writes search hits as tab-separated rows, one for each distinct line that a hit's spans touch,
// in the order the spans first name them. A hit without spans falls back to its own line and so
// gets no marks. In phrase mode the spans of the line become character segments, which are merged
// and bracketed in the text; otherwise the text goes out as read. The header is built separately,
// and the row writer does not emit it.
std::vector<int64_t> result_line_nos(int64_t hit_line, const std::vector<Span>& spans) {
  std::vector<int64_t> out;
  for (const Span& sp : spans) {
    if (std::find(out.begin(), out.end(), sp.line) == out.end()) out.push_back(sp.line);
  }
  if (out.empty()) out.push_back(hit_line);
  return out;
}

std::vector<Segment> segs_for_line(int64_t ln, const std::vector<Span>& spans) {
  std::vector<Segment> out;
  for (const Span& sp : spans) {
    if (sp.line == ln) out.emplace_back(sp.start, sp.end);
  }
  return out;
}

std::string mark_highlight(std::string_view text, std::vector<Segment> segs) {
  if (text.empty() || segs.empty()) return std::string(text);
  const auto n = static_cast<int64_t>(utf8::length(text));
  // A segment that is empty or reaches outside the text is dropped whole, not clipped: with n = 5,
  // (3,6) and (2,2) both go. This also keeps the walk below inside the text.
  std::erase_if(segs, [n](const Segment& s) { return !(0 <= s.first && s.first < s.second && s.second <= n); });
  if (segs.empty()) return std::string(text);
  std::stable_sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
  std::vector<Segment> merged{segs.front()};
  for (size_t k = 1; k < segs.size(); ++k) {
    // Touching segments join too, so (0,2) and (2,4) give one pair of brackets. The max keeps the
    // longer end when one lies inside another, as (1,3) in (0,5).
    if (segs[k].first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, segs[k].second);
    } else {
      merged.push_back(segs[k]);
    }
  }
  // One walk over the text turns character positions into byte offsets.
  std::string out;
  // Each bracket takes three bytes in UTF-8, six for a pair.
  out.reserve(text.size() + merged.size() * 6);
  size_t byte = 0;
  int64_t ch = 0;
  // Moves forward only, so it relies on the merged segments being sorted and disjoint.
  auto advance_to = [&](int64_t target) {
    const size_t from = byte;
    while (ch < target) {
      byte += utf8::seq_len(static_cast<unsigned char>(text[byte]));
      ++ch;
    }
    out.append(text.substr(from, byte - from));
  };
  for (const Segment& s : merged) {
    advance_to(s.first);
    out += "【";
    advance_to(s.second);
    out += "】";
  }
  out.append(text.substr(byte));
  return out;
}

std::string results_export_header(std::string_view query, std::string_view mode, int64_t total,
                                  std::string_view timestamp) {
  const std::string_view label = mode == MODE_PHRASE ? "连续短语" : "同字共现";
  std::string out = "# 检索词：";
  out.append(query).append("\t模式：").append(label).append("\t命中 ").append(std::to_string(total));
  out.append(" 条\t导出时间：").append(timestamp);
  return out;
}

// The row buffer is reused, so write_line must copy what it keeps. The count returned is of rows
// and can exceed the number of hits.
int64_t results_export_rows(LineReader& reader, const std::vector<SearchHit>& hits, bool phrase,
                            const std::function<void(std::string_view)>& write_line) {
  int64_t lines = 0;
  std::string row;
  for (const SearchHit& h : hits) {
    for (const int64_t ln : result_line_nos(h.line, h.spans)) {
      const std::string_view text = reader.text(h.fid, ln);
      row.assign(h.folder).append(1, '\t').append(h.name).append(1, '\t').append(std::to_string(ln + 1));
      row.append(1, '\t');
      if (phrase) {
        row += mark_highlight(text, segs_for_line(ln, h.spans));
      } else {
        row.append(text);
      }
      write_line(row);
      ++lines;
    }
  }
  return lines;
}

}  // namespace quillora
