/*
 * Splits overlong lines into blocks and keeps the tables that map between the two.
 * DisplayPieces::cut first scans for a line that is too long, and only then builds the new text,
 * filling the tables in step with it. With nothing cut the tables stay empty and the lookups treat
 * block and line numbers as the same.
 */
#include "widgets/display_pieces.h"

#include <algorithm>

namespace quillora::app {

namespace {

// A cut after this character reads as a natural pause.
bool pause_after(QChar c) { return c.isPunct() || c.isSpace(); }

}  // namespace

DisplayPieces DisplayPieces::cut(QString& text, int max_units) {
  DisplayPieces out;
  const qsizetype n = text.size();
  // Lines and whether any needs cutting, without touching the text.
  bool any_long = false;
  int lines = 1;
  qsizetype start = 0;
  for (qsizetype k = 0; k <= n; ++k) {
    if (k == n || text[k] == QLatin1Char('\n')) {
      if (k - start > max_units) any_long = true;
      if (k < n) ++lines;
      start = k + 1;
    }
  }
  out.lines_ = lines;
  if (!any_long) return out;

  QString cut_text;
  cut_text.reserve(n + n / max_units + 1);
  out.line_block_.reserve(static_cast<size_t>(lines));
  start = 0;
  int line = 0;
  for (qsizetype k = 0; k <= n; ++k) {
    if (k < n && text[k] != QLatin1Char('\n')) continue;
    out.line_block_.push_back(static_cast<int>(out.block_line_.size()));
    qsizetype pos = start;
    while (true) {
      out.block_line_.push_back(line);
      // Counted in the stored line, without the inserted line feeds: 10 units cut at 4 start at 0,
      // 4 and 8.
      out.block_start_.push_back(static_cast<int>(pos - start));
      if (k - pos <= max_units) break;
      qsizetype end = pos + max_units;
      // With max_units 16 only the last 2 units are searched for a pause; if there is none, the
      // piece keeps its full length.
      const qsizetype floor = pos + max_units - max_units / 8;
      qsizetype at = end;
      while (at > floor && !pause_after(text[at - 1])) --at;
      if (at > floor) end = at;
      // Sends both halves of the pair to the next piece. The loop needs max_units of 2 or more to
      // advance here.
      if (text[end - 1].isHighSurrogate()) --end;
      cut_text.append(QStringView(text).mid(pos, end - pos));
      cut_text.append(QLatin1Char('\n'));
      pos = end;
    }
    cut_text.append(QStringView(text).mid(pos, k - pos));
    if (k < n) cut_text.append(QLatin1Char('\n'));
    start = k + 1;
    ++line;
  }
  text = std::move(cut_text);
  return out;
}

std::pair<int, int> DisplayPieces::line_of_block(int block) const {
  if (whole()) return {block, 0};
  const auto b = static_cast<size_t>(std::clamp(block, 0, static_cast<int>(block_line_.size()) - 1));
  return {block_line_[b], block_start_[b]};
}

std::pair<int, int> DisplayPieces::blocks_of_line(int line) const {
  if (whole()) return {line, line + 1};
  const int last = static_cast<int>(line_block_.size()) - 1;
  const int l = std::clamp(line, 0, last);
  const int first = line_block_[static_cast<size_t>(l)];
  const int next = l < last ? line_block_[static_cast<size_t>(l) + 1] : static_cast<int>(block_line_.size());
  return {first, next};
}

}  // namespace quillora::app
