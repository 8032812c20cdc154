// The results list under the content search panel: a strip of column
// headers over one read-only text view that shows a row per hit (folder,
// book, line, and a snippet with the match centred and highlighted), the
// cursor row, and the keys and clicks that move the cursor and open rows in
// the reading pane.
//
// ResultsList owns the widgets, the search shown (its query, mode, the hits
// held and their exact total), the rows' targets, the cursor row, the
// highlight ranges of the rows and the "moved" flag. The reading pane is
// asked to show a row's hit through hit_requested; the export reads the
// search through held().
//
// The view is filled in one insertion of the whole text; row i is block i.
// While hits held are not all rows, one more block under the rows offers
// the next ones; taking the offer appends rows in place of it, and the
// rows above are neither rebuilt nor laid out again. The matches are
// marked with character formats once per row; the cursor row and its
// match are two extra selections, so moving the cursor touches two rows
// only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QElapsedTimer>
#include <QRect>
#include <QString>
#include <QWidget>

#include "panels/result_row.h"
#include "quillora/search.h"

class QEvent;
class QMouseEvent;
class QWheelEvent;

namespace quillora::app {

class ReaderApp;
class ReadOnlyTextView;

class ResultsList : public QWidget {
  Q_OBJECT

 public:
  // Hits beyond the first SHOW_MAX are held without rows.
  static constexpr int SHOW_MAX = 1000;

  explicit ResultsList(ReaderApp& app, QWidget* parent = nullptr);

  ReadOnlyTextView* view() const { return view_; }
  QWidget* header() const { return header_; }

  // The search shown: the query as typed (trimmed), the mode ("phrase" or
  // "unordered") it ran in, every hit held, and the exact total.
  struct HeldSearch {
    QString query;
    QString mode;
    std::vector<SearchHit> hits;
    int64_t total = 0;
  };
  const HeldSearch& held() const { return held_; }
  // Row -> what it opens.
  const std::map<int, ResultRow>& rows() const { return rows_; }
  // The cursor row; none before the user picks one.
  std::optional<int> cursor() const { return cursor_; }
  // For tests and the benchmark: the state set directly, without the view.
  HeldSearch& TEST_held() { return held_; }
  std::map<int, ResultRow>& TEST_rows() { return rows_; }
  void TEST_set_cursor(std::optional<int> row) { cursor_ = row; }

  // ---- Pure rules of the rows ----
  // The text of a cell whose column is wpx unscaled pixels wide, every
  // character taken as char_width pixels: at most
  // max(1, floor(wpx * scale / char_width)) characters, a cut text ending
  // in "…".
  static std::u32string _clip_col(std::u32string_view s, int wpx, double scale, int char_width);
  // Context characters on each side of a match of match_len characters in
  // a view view_width pixels wide (0: unknown).
  static int _snippet_pad(int64_t match_len, int view_width, double scale, int char_width);
  struct Snippet {
    std::u32string text;
    std::optional<std::pair<int64_t, int64_t>> hl;  // characters of text, end exclusive
  };
  // The snippet of a hit's line: its first span on line_no that fits the
  // text, centred with pad(match length) characters on each side, "…"
  // where the line goes on; without such a span the head of the line.
  template <class Pad>
  static Snippet _make_snippet(std::u32string_view text, const std::vector<Span>& spans, int64_t line_no, Pad&& pad);
  // The view position (UTF-16 units) of character position p of row.
  static int64_t view_pos(std::u32string_view row, int64_t p);

  // The same rules with this list's font and width.
  std::u32string _clip_col(std::u32string_view s, int wpx) const;
  int _snippet_pad(int64_t match_len) const;
  Snippet _make_snippet(std::u32string_view text, const std::vector<Span>& spans, int64_t line_no) const;

  // ---- Filling and the cursor ----
  // Replaces the list by the first SHOW_MAX of rows, records the search,
  // hands the summary to the search panel's waiting dialog (search_shown)
  // and the status bar, and tells the user when nothing was found.
  void _show_content_results(const QString& q, std::vector<SearchHit> rows, int64_t total, double elapsed,
                             const QString& mode);
  void _set_res_cursor(int idx);
  void _res_see(int idx);

  // ---- Beyond the first rows ----
  // While hits held are not all shown, the view's last line is not a row
  // but the offer "显示后 {k} 条（共 {held} 条）": Return on it or a click
  // shows the next SHOW_MAX held hits below the rows, and the offer moves
  // under them. It can be the cursor's place (Down from the last row, End),
  // without being a row: rows(), cursor() and the reading pane know rows
  // only.
  bool has_more_row() const;
  bool more_row_current() const { return more_current_; }
  QString more_row_text() const;
  // Shows the next SHOW_MAX held hits (or those left); the cursor goes to
  // the first of them when `to_first_new` is set.
  void extend(bool to_first_new = true);
  // Drops the rows and held hits whose book is gone (gone(fid, name) says
  // so), keeping as many rows shown as before; the exact total is lowered
  // by the held hits dropped. The cursor is reset.
  void drop_books(const std::function<bool(int64_t fid, const std::string& name)>& gone);
  // The box of a row in the view's viewport; empty for no row.
  QRect row_rect(int idx) const;
  // The row under a point of the view's viewport, or none.
  std::optional<int> _res_block_at(const QPoint& viewport_pos) const;
  // The same, or row_count() over the offer of more rows.
  std::optional<int> place_at(const QPoint& viewport_pos) const;
  void _read_result_item(int idx);
  // Asks the reading pane to show the hit of row `row` (hit_requested):
  // its book, marks and place in the list. For an index that is not a
  // row, line_no alone, without marks.
  void show_in_pane(int64_t line_no, int row);
  // The reading pane's buttons: the hit before (-1) or after (+1) the
  // cursor, within the first and last rows; row 0 without a cursor.
  void step_hit(int step);

  // ---- Input ----
  void _on_res_click(int row);
  void _on_res_double(int row);
  void _on_res_up();
  void _on_res_down();
  void _on_res_next();
  void _on_res_prev();
  void _on_res_enter();
  // PageUp (-1) / PageDown (+1): the cursor a view's height of rows up or
  // down; Home / End (also with Ctrl): the first row, the last place.
  void _on_res_page(int direction);
  void _on_res_home();
  void _on_res_end();
  void page_up() { _on_res_page(-1); }
  void page_down() { _on_res_page(+1); }
  // Scrolls by -3 * floor(delta / 120) rows.
  void _on_res_wheel(int delta);

  bool _res_moved = false;
  // Row -> its match in view positions, for rows that have one.
  std::map<int, std::pair<int, int>> _res_hl_ranges;
  int _res_cw = 1;  // width of "字" in the list's font

 signals:
  // A row was opened in the reading pane.
  void row_opened(int row);
  // The reading pane is to show a hit.
  void hit_requested(const HitRequest& request);
  // The rows were replaced (a new search, books dropped): the hit the
  // reading pane shows no longer counts among them.
  void rows_replaced();
  // A search's results are shown: its summary for the waiting notice.
  void search_shown(const QString& q, double elapsed, qint64 n_books, qint64 total);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool is_row(int idx) const;
  int row_count() const;
  // Writes rows [from, to) of the held hits (each row after a line feed
  // unless it is the view's first line) into text, whose first character
  // lies at document position `offset`; records their targets and
  // matches.
  void append_rows(int from, int to, int offset, QString& text);
  // Shows the first `count` held hits as rows (and the offer beneath them).
  void fill(int count);
  // The status bar's summary of the search, with the rows now shown.
  void show_summary();
  // The cursor on the offer row (which is no row).
  void set_more_current();
  // The place of the cursor: a row, or row_count() on the offer.
  int cursor_place() const;
  void move_to_place(int place);
  void paint_marks_from(size_t first);
  // Marks the matches of the rows ("hl").
  void paint_marks();
  // After a change of the text the list did not make (the view puts its
  // text back at once), paints the matches and the cursor row again.
  void on_foreign_change();

  ReaderApp& app_;
  HeldSearch held_;
  std::map<int, ResultRow> rows_;
  std::optional<int> cursor_;
  QWidget* header_ = nullptr;
  ReadOnlyTextView* view_ = nullptr;
  std::vector<std::pair<int, int>> marks_;  // the matches as document ranges
  bool own_change_ = false;
  bool repaint_pending_ = false;
  bool more_current_ = false;
  // Since a click took the offer of more rows.
  QElapsedTimer extended_by_click_;
  // The search's summary for the status bar, before the rows-shown suffix.
  QString summary_;
};

template <class Pad>
ResultsList::Snippet ResultsList::_make_snippet(std::u32string_view text, const std::vector<Span>& spans,
                                                int64_t line_no, Pad&& pad) {
  if (text.empty()) return {};
  const auto n = static_cast<int64_t>(text.size());
  const Span* hit = nullptr;
  for (const Span& sp : spans) {
    if (sp.line == line_no && 0 <= sp.start && sp.start < sp.end && sp.end <= n) {
      hit = &sp;
      break;
    }
  }
  if (hit == nullptr) return {std::u32string(text.substr(0, 120)), std::nullopt};
  const int64_t s = hit->start;
  const int64_t e = hit->end;
  const int64_t m = e - s;
  const int64_t width = std::min<int64_t>(n, 2 * static_cast<int64_t>(pad(m)) + m);
  const int64_t start = std::clamp<int64_t>(s - (width - m) / 2, 0, n - width);
  const int64_t end = start + width;
  Snippet out;
  const bool front = start > 0;
  if (front) out.text += U'…';
  out.text += text.substr(static_cast<size_t>(start), static_cast<size_t>(width));
  if (end < n) out.text += U'…';
  const int64_t shift = front ? 1 : 0;
  out.hl = std::pair<int64_t, int64_t>{s - start + shift, e - start + shift};
  return out;
}

}  // namespace quillora::app
