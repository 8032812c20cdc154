/*
 * Writes the content search's hits to a tab-separated text file, one row for each line a hit
 * touches. on_export_results() asks for the target, writes the header and a row of column names,
 * then turns each hit into line numbers and reads each line's text through one LineReader. For a
 * phrase search, the hit's spans on that line are picked out and bracketed in the text. Success is
 * reported only once commit() has returned true.
 */
#include "results_export.h"

#include <algorithm>

#include "export_file.h"
#include "quillora/library.h"
#include "quillora/stored_lines.h"
#include "quillora/utf8.h"
#include "reader_app.h"

namespace quillora::app {

std::vector<int64_t> _result_line_nos(int64_t hit_line, const std::vector<Span>& spans) {
  std::vector<int64_t> out;
  for (const Span& sp : spans) {
    if (std::find(out.begin(), out.end(), sp.line) == out.end()) out.push_back(sp.line);
  }
  if (out.empty()) out.push_back(hit_line);
  return out;
}

std::vector<Segment> _segs_for_line(int64_t ln, int64_t /*hit_line*/, const std::vector<Span>& spans) {
  std::vector<Segment> out;
  for (const Span& sp : spans) {
    if (sp.line == ln) out.emplace_back(sp.start, sp.end);
  }
  return out;
}

// Segments are half-open ranges counted in characters, not bytes, in any order. With (1,3) and
// (3,5), "abcdef" becomes "a【bcde】f".
std::string _mark_highlight(std::string_view text, std::vector<Segment> segs) {
  if (text.empty() || segs.empty()) return std::string(text);
  const auto n = static_cast<int64_t>(utf8::length(text));
  // Drops empty, reversed and out-of-range segments. The walk below has no bounds check of its own
  // and relies on every target being at most n.
  std::erase_if(segs, [n](const Segment& s) { return !(0 <= s.first && s.first < s.second && s.second <= n); });
  if (segs.empty()) return std::string(text);
  std::stable_sort(segs.begin(), segs.end(), [](const Segment& a, const Segment& b) { return a.first < b.first; });
  std::vector<Segment> merged{segs.front()};
  for (size_t k = 1; k < segs.size(); ++k) {
    // Touching segments join as well as overlapping ones. The max keeps the longer end when one
    // lies inside another: (1,6) and (2,4) stay (1,6).
    if (segs[k].first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, segs[k].second);
    } else {
      merged.push_back(segs[k]);
    }
  }
  // One walk over the text turns character positions into byte offsets.
  std::string out;
  // Each bracket takes three bytes in UTF-8, so six per pair.
  out.reserve(text.size() + merged.size() * 6);
  size_t byte = 0;
  int64_t ch = 0;
  // Only moves forward, which is why the segments must be sorted and disjoint first.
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

QString export_header(const QString& query, const QString& mode, int64_t total, const QDateTime& at) {
  const QString label = mode == QLatin1String(MODE_PHRASE) ? QStringLiteral("连续短语") : QStringLiteral("同字共现");
  // Joined, not filled in with arg(): a query may itself hold "%1".
  return QStringLiteral("# 检索词：") + query + QStringLiteral("\t模式：") + label + QStringLiteral("\t命中 ") +
         QString::number(total) + QStringLiteral(" 条\t导出时间：") + at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

void ReaderApp::on_export_results() {
  DialogSeam& seam = dialogs();
  if (all_search_results.empty()) {
    seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出"),
                 QStringLiteral("当前没有【正文检索】结果可导出。\n搜书结果暂不支持批量导出。"));
    return;
  }
  const QString path = seam.save_file(this, QStringLiteral("导出检索结果"), QString(),
                                      QStringLiteral("制表符文本 (*.tsv);;文本文件 (*.txt)"));
  if (path.isEmpty()) return;
  if (refuse_library_file(seam, this, paths_, path)) return;

  ExportFile out(path);
  if (!out.open()) {
    show_export_error(seam, this, out.error());
    return;
  }
  out.write_line(export_header(last_query, last_mode, all_search_total, QDateTime::currentDateTime()).toStdString());
  out.write_line("所在目录\t书名\t行号\t内容");
  const bool phrase = last_mode == QLatin1String(MODE_PHRASE);
  // A database error rises from here and ends the export; the target stays
  // as it was.
  LineReader reader(get_conn(db_path()));
  int64_t lines = 0;
  std::string row;
  for (const SearchHit& h : all_search_results) {
    for (const int64_t ln : _result_line_nos(h.line, h.spans)) {
      const std::string_view text = reader.text(h.fid, ln);
      // Line numbers count from 0 inside the program and from 1 in the file: ln 0 is written as 1.
      row.assign(h.folder).append(1, '\t').append(h.name).append(1, '\t').append(std::to_string(ln + 1));
      row.append(1, '\t');
      if (phrase) {
        row += _mark_highlight(text, _segs_for_line(ln, h.line, h.spans));
      } else {
        row.append(text);
      }
      out.write_line(row);
      ++lines;
    }
  }
  if (!out.commit()) {
    show_export_error(seam, this, out.error());
    return;
  }
  const auto hits = static_cast<qint64>(all_search_results.size());
  // One arg() call fills all three places in a single pass, so a "%1" within the path stays as it
  // is.
  set_status(QStringLiteral("已导出 %1 条结果（共 %2 行）→ %3").arg(QString::number(hits), QString::number(lines), path));
  seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出成功"),
               QStringLiteral("已成功导出 %1 条结果（共 %2 行）。").arg(hits).arg(lines));
}

}  // namespace quillora::app
