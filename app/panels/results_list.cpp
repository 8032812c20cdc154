// The results list: one row per hit shown, with folder, book, line and a
// snippet with the match centred and highlighted; the cursor row and the
// keys and clicks that step through the hits.

#include "panels/results_list.h"

#include <cmath>
#include <iterator>
#include <thread>
#include <unordered_set>
#include <utility>

#include <QApplication>
#include <QElapsedTimer>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QTimer>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "int_math.h"
#include "platform.h"
#include "widgets/read_only_text.h"
#include "reader_app.h"

namespace quillora::app {

namespace {

// Column widths in unscaled pixels: folder, book, line; the snippet takes
// the rest. The view's tab stops fall at their running sums.
constexpr int FOLDER_W = 140;
constexpr int NAME_W = 160;
constexpr int LINE_W = 60;
// 140 + 160 + 60, so the snippet begins 360 unscaled pixels from the left. _snippet_pad takes the
// same offset from the view's width, which keeps the centring of matches in step with the tab
// stops.
constexpr int SNIPPET_X = FOLDER_W + NAME_W + LINE_W;

// Hits of a previous search above this many are freed off the UI thread.
constexpr size_t FREE_ASIDE_MIN = 10000;

// Rounds down to whole pixels: 22 at a scale of 1.25 is 27.5 and becomes 27.
int scaled(int px, double scale) { return static_cast<int>(std::floor(px * scale)); }

const QColor HL_BG(QStringLiteral("#ffd54f"));
const QColor HL_FG(QStringLiteral("#000000"));
const QColor HL_SEL_FG(QStringLiteral("#FFD700"));
const QColor CUR_FG(QStringLiteral("#ffffff"));

// One element per character, also above U+FFFF, so that clipping cannot cut a surrogate pair in
// two and lengths count characters.
std::u32string to_u32(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toStdU32String();
}

// The view with the geometry of its blocks open to the list.
class ResultsView final : public ReadOnlyTextView {
 public:
  using ReadOnlyTextView::ReadOnlyTextView;
  using QAbstractScrollArea::setViewportMargins;
  using QPlainTextEdit::blockBoundingGeometry;
  using QPlainTextEdit::contentOffset;
};

// A vertical scrollbar of a fixed width: the scroll area lays its bar out
// by the bar's size hint, which a fixed width alone would not change.
class FixedWidthScrollBar final : public QScrollBar {
 public:
  explicit FixedWidthScrollBar(int width) : QScrollBar(Qt::Vertical), width_(width) { setFixedWidth(width); }
  QSize sizeHint() const override { return {width_, QScrollBar::sizeHint().height()}; }

 private:
  int width_;
};

// The cast holds because the constructor makes view_ a ResultsView; replacing view_ by another
// kind of view would break row_rect and place_at.
const ResultsView* as_results_view(const ReadOnlyTextView* view) { return static_cast<const ResultsView*>(view); }

QLabel* header_cell(const QString& text) {
  auto* cell = new QLabel(text);
  cell->setFrameStyle(QFrame::Panel | QFrame::Raised);
  cell->setLineWidth(1);
  cell->setAlignment(Qt::AlignCenter);
  return cell;
}

}  // namespace

// Builds the header over the view from the same column widths. The font is set before the
// character width is measured from it, and the event filters go on both the view, which gets the
// keys, and its viewport, which gets mouse and wheel.
ResultsList::ResultsList(ReaderApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("results_list"));
  const double scale = app_._dpi_scale;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  header_ = new QWidget;
  header_->setObjectName(QStringLiteral("results_header"));
  header_->setFixedHeight(scaled(22, scale));
  QPalette grey = header_->palette();
  grey.setColor(QPalette::Window, QColor(QStringLiteral("#f0f0f0")));
  header_->setPalette(grey);
  header_->setAutoFillBackground(true);
  auto* cells = new QHBoxLayout(header_);
  cells->setContentsMargins(0, 0, 0, 0);
  cells->setSpacing(0);
  const std::pair<QString, int> columns[] = {
      {QStringLiteral("所在目录"), FOLDER_W}, {QStringLiteral("书名"), NAME_W}, {QStringLiteral("行"), LINE_W}};
  for (const auto& [text, width] : columns) {
    QLabel* cell = header_cell(text);
    cell->setFixedWidth(scaled(width, scale));
    cells->addWidget(cell);
  }
  cells->addWidget(header_cell(QStringLiteral("内容片段")), 1);
  // A narrow pane cuts the header at its right end.
  header_->setMinimumWidth(0);
  // Ignored makes the layout disregard the header's width hint, so the header's cells do not keep
  // the pane from becoming narrow.
  header_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  column->addWidget(header_);

  auto* view = new ResultsView;
  view_ = view;
  view_->setObjectName(QStringLiteral("results_view"));
  view_->setAccessibleName(QStringLiteral("检索结果"));
  view_->setFont(QApplication::font());
  view_->setLineWrapMode(QPlainTextEdit::NoWrap);
  view_->set_line_spacing(scaled(3, scale), scaled(2, scale));
  view_->setFrameShape(QFrame::NoFrame);
  view_->document()->setDocumentMargin(0);
  view->setViewportMargins(4, 2, 4, 2);
  view_->setVerticalScrollBar(new FixedWidthScrollBar(scaled(20, scale)));
  view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  view_->viewport()->setCursor(Qt::ArrowCursor);
  QTextOption option = view_->document()->defaultTextOption();
  option.setWrapMode(QTextOption::NoWrap);
  // Tab positions are pixels from the left of the text, each where a column of the header ends;
  // append_rows puts one tab between columns to reach them.
  option.setTabs({QTextOption::Tab(scaled(FOLDER_W, scale), QTextOption::LeftTab),
                  QTextOption::Tab(scaled(FOLDER_W + NAME_W, scale), QTextOption::LeftTab),
                  QTextOption::Tab(scaled(SNIPPET_X, scale), QTextOption::LeftTab)});
  view_->document()->setDefaultTextOption(option);
  column->addWidget(view_, 1);

  // A full-width character stands for the width of every character in the clipping and centring
  // rules. At least 1, as it is used as a divisor.
  _res_cw = std::max(1, QFontMetrics(view_->font()).horizontalAdvance(QStringLiteral("字")));
  view_->installEventFilter(this);
  view_->viewport()->installEventFilter(this);
  // The signal also comes for changes of format alone, which the painting of matches makes. Edits
  // of the list itself set own_change_ and are passed over; without that, painting would ask for
  // another painting.
  connect(view_->document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
    if (!own_change_ && (removed != 0 || added != 0)) on_foreign_change();
  });
}

// ---- Pure rules ----

std::u32string ResultsList::_clip_col(std::u32string_view s, int wpx, double scale, int char_width) {
  // The limit is the number of characters that fit, at least 1, and the ellipsis takes one of
  // them. A column of 140 pixels at scale 1 with characters 16 wide holds 8: longer text keeps 7
  // and the ellipsis. At a limit of 1 the ellipsis stands alone.
  if (s.empty()) return {};
  const auto limit = std::max<int64_t>(
      1, static_cast<int64_t>(std::floor(wpx * scale / static_cast<double>(std::max(1, char_width)))));
  if (static_cast<int64_t>(s.size()) <= limit) return std::u32string(s);
  std::u32string out(s.substr(0, static_cast<size_t>(limit - 1)));
  out += U'…';
  return out;
}

// How many characters of context fit on each side of a match. A view 1000 wide at scale 1 leaves
// 1000 - 16 - 360 = 624 pixels, or 39 characters of width 16; a match of 3 leaves 36, so 18 a
// side. At 400 pixels or less, as before the first layout, a width of 520 is assumed instead.
int ResultsList::_snippet_pad(int64_t match_len, int view_width, double scale, int char_width) {
  const double visible = view_width > 400 ? view_width - 16 - scaled(SNIPPET_X, scale) : std::floor(520 * scale - 16);
  const auto vis = std::max<int64_t>(8, static_cast<int64_t>(std::floor(visible / std::max(1, char_width))));
  const int64_t diff = vis - match_len;
  // Halves rounding down for negative values too, where C++ division would round towards zero: -3
  // gives -2. The next line then raises whatever is under 4.
  const int64_t half = diff >= 0 ? diff / 2 : -((-diff + 1) / 2);
  return static_cast<int>(std::max<int64_t>(4, half));
}

// Translates a character position into UTF-16 units, which the document counts in, by adding one
// for each character above U+FFFF before it. With one such character ahead, 5 becomes 6. Zero and
// negative positions come back unchanged.
int64_t ResultsList::view_pos(std::u32string_view row, int64_t p) {
  if (p <= 0) return p;
  const size_t upto = std::min(row.size(), static_cast<size_t>(p));
  int64_t astral = 0;
  for (size_t k = 0; k < upto; ++k) astral += row[k] > 0xFFFF ? 1 : 0;
  return p + astral;
}

std::u32string ResultsList::_clip_col(std::u32string_view s, int wpx) const {
  return _clip_col(s, wpx, app_._dpi_scale, _res_cw);
}

int ResultsList::_snippet_pad(int64_t match_len) const {
  // Without a view the width counts as 0, which leads to the rule's fixed width for narrow views.
  return _snippet_pad(match_len, view_ != nullptr ? view_->width() : 0, app_._dpi_scale, _res_cw);
}

ResultsList::Snippet ResultsList::_make_snippet(std::u32string_view text, const std::vector<Span>& spans,
                                                int64_t line_no) const {
  // Width, scale and character width are read once and captured by value, so the padding rule
  // given to the other overload depends on the match length alone.
  const int view_width = view_->width();
  const double scale = app_._dpi_scale;
  const int cw = _res_cw;
  return _make_snippet(text, spans, line_no,
                       [view_width, scale, cw](int64_t m) { return _snippet_pad(m, view_width, scale, cw); });
}

// ---- Filling ----

void ResultsList::_show_content_results(const QString& q, std::vector<SearchHit> rows, int64_t total,
                                        double elapsed, const QString& mode) {
  // The new hits are stored first, since filling, counting and the summary all read held_. The
  // rows on display are still those of the previous search until fill runs, further down.
  held_.query = q;
  held_.mode = mode;
  std::vector<SearchHit> previous = std::exchange(held_.hits, std::move(rows));
  held_.total = total;
  // Freeing a hundred thousand hits of the previous search would hold up
  // the new rows as long as filling them: a thread of their own frees them.
  if (previous.size() > FREE_ASIDE_MIN) std::thread([old = std::move(previous)] { (void)old; }).detach();
  const std::vector<SearchHit>& hits = held_.hits;
  // The reading bar's count and marks belonged to the search before.
  emit rows_replaced();

  // A book with many hits counts once. The room reserved is capped at 4096 entries; the set grows
  // by itself if there are more books.
  std::unordered_set<int64_t> books;
  books.reserve(hits.size() < 4096 ? hits.size() : 4096);
  for (const SearchHit& h : hits) books.insert(h.fid);
  const auto n_books = static_cast<int64_t>(books.size());
  emit search_shown(q, elapsed, n_books, total);

  fill(static_cast<int>(std::min<size_t>(hits.size(), SHOW_MAX)));

  // Kept without the note on how many rows are shown, because show_summary adds it anew each time
  // the number of rows changes.
  summary_ = QStringLiteral("「%1」耗时 %2 秒，共 %3 本书、%4 条结果")
                 .arg(q, QString::number(elapsed, 'f', 2), QString::number(n_books), QString::number(total));
  // Has to follow fill, as it compares the total with the rows now in the list.
  show_summary();
  // Comes last, so the emptied list and the status line are already in place when the message is
  // shown.
  if (total == 0) {
    app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("检索无结果"),
                           QStringLiteral("当前检索无结果，请留意检索关键词是否正确，切换关键词后再重新检索！"));
  }
}

void ResultsList::show_summary() {
  const int shown = row_count();
  QString summary = summary_;
  if (held_.total > shown) summary += QStringLiteral("（仅显示前 %1 条）").arg(shown);
  app_.set_status(summary);
}

// Adds the rows from up to but not including to, and records for each its target and its match.
// offset is the document position at which text will begin; the match positions are worked out
// from it before the text is in the view. from must be the number of rows so far and to at most
// the number of hits, as neither is checked here.
void ResultsList::append_rows(int from, int to, int offset, QString& text) {
  const std::vector<SearchHit>& hits = held_.hits;
  std::u32string row;
  for (int i = from; i < to; ++i) {
    const SearchHit& h = hits[static_cast<size_t>(i)];
    const Snippet snip = _make_snippet(to_u32(h.text), h.spans, h.line);
    const std::u32string folder = _clip_col(to_u32(h.folder), FOLDER_W);
    const std::u32string name = _clip_col(to_u32(h.name), NAME_W);
    // Stored lines count from 0, the column from 1.
    const std::u32string line = QString::number(h.line + 1).toStdU32String();
    row.clear();
    row.append(folder).append(1, U'\t').append(name).append(1, U'\t').append(line).append(1, U'\t');
    // The snippet's match range counts from the snippet's start; the characters of the three
    // columns and their tabs are added to make it count from the row's start.
    const auto base = static_cast<int64_t>(row.size());
    row.append(snip.text);

    // Row 0 begins the document; every other row brings the line feed that parts it from the one
    // before. extend depends on this.
    if (i > 0) text += QLatin1Char('\n');
    const auto row_start = offset + static_cast<int>(text.size());
    text += QString::fromStdU32String(row);
    if (snip.hl) {
      // Converted over the whole row, because a character above U+FFFF in the folder or book name
      // shifts the match as well.
      const auto s = static_cast<int>(view_pos(row, base + snip.hl->first));
      const auto e = static_cast<int>(view_pos(row, base + snip.hl->second));
      // The match is kept twice: relative to its row for the cursor's highlight, and as document
      // positions in marks_ for painting the formats.
      _res_hl_ranges[i] = {s, e};
      marks_.emplace_back(row_start + s, row_start + e);
    }
    rows_.emplace_hint(rows_.end(), i, ResultRow{h.fid, h.line, h.spans, h.name});
  }
}

// True while hits are held beyond the rows shown. The document then has one more block after the
// rows, the offer, whose block number equals row_count().
bool ResultsList::has_more_row() const {
  return static_cast<size_t>(row_count()) < held_.hits.size();
}

QString ResultsList::more_row_text() const {
  const size_t held = held_.hits.size();
  // The last batch may be smaller than SHOW_MAX, and the offer names what is really left.
  const size_t next = std::min<size_t>(SHOW_MAX, held - static_cast<size_t>(row_count()));
  return QStringLiteral("显示后 %1 条（共 %2 条）").arg(next).arg(held);
}

// Rebuilds the list from row 0 and forgets the cursor and the offer's state. count must not exceed
// the hits held. The records are cleared before append_rows adds to them, and the offer is decided
// after it, when row_count() has its new value.
void ResultsList::fill(int count) {
  ReadOnlyTextView::OwnEdit own(*view_);
  const QScopedValueRollback<bool> own_change(own_change_, true);
  view_->setExtraSelections({});
  view_->set_text(QString());
  rows_.clear();
  _res_hl_ranges.clear();
  cursor_.reset();
  _res_moved = false;
  more_current_ = false;

  // The rows as one text, and each match as a range of the document.
  QString text;
  marks_.clear();
  marks_.reserve(static_cast<size_t>(count));
  append_rows(0, count, 0, text);
  if (has_more_row()) text += QLatin1Char('\n') + more_row_text();
  view_->set_text(text);
  // The formats come after the text, as the recorded positions exist in the document only from
  // then on.
  paint_marks_from(0);
}

// Adds up to SHOW_MAX further rows without touching the ones above, so their formats and positions
// stay valid and the cost is that of the new rows.
void ResultsList::extend(bool to_first_new) {
  if (!has_more_row()) return;
  const int from = row_count();
  const int to = static_cast<int>(std::min<size_t>(held_.hits.size(), static_cast<size_t>(from) + SHOW_MAX));
  const QScopedValueRollback<bool> own_change(own_change_, true);
  // The offer's line becomes the first new row: the text from its start
  // on is replaced by the new rows and, if hits are left, the offer again.
  const int offset = view_->document()->findBlockByNumber(from).position();
  // Everything in marks_ before this index is painted already; painting starts here.
  const size_t first_mark = marks_.size();
  QString text;
  // An estimate of 64 units a row to save reallocations; longer rows just make the string grow.
  text.reserve((to - from) * 64);
  // If the offer begins at position 500, the text starts with a line feed counted at 499 and the
  // first new row at 500. Dropping that feed leaves the recorded positions right for text put in
  // at 500.
  append_rows(from, to, offset - 1, text);  // the first row's line feed is the offer's
  text.remove(0, 1);
  if (has_more_row()) text += QLatin1Char('\n') + more_row_text();
  view_->replace_tail(offset, text);
  paint_marks_from(first_mark);
  more_current_ = false;
  if (to_first_new) {
    _set_res_cursor(from);
    _res_moved = true;
    _res_see(from);
  } else if (cursor_) {
    // Draws the cursor row again: while the offer was current, its highlight had taken the place
    // of the row's.
    _set_res_cursor(*cursor_);
  }
  show_summary();
}

// Takes out the hits for which gone answers true. When there are none it returns at once, and the
// cursor, the scroll and the reading pane's marks are left alone.
void ResultsList::drop_books(const std::function<bool(int64_t, const std::string&)>& gone) {
  std::vector<SearchHit>& held = held_.hits;
  const size_t before = held.size();
  std::erase_if(held, [&gone](const SearchHit& h) { return gone(h.fid, h.name); });
  const size_t dropped = before - held.size();
  if (dropped == 0) return;
  held_.total = std::max<int64_t>(0, held_.total - static_cast<int64_t>(dropped));
  // Read before fill clears the rows. A list that had been extended keeps as many rows as it had
  // if enough hits remain, and a shorter one is filled up to SHOW_MAX.
  const size_t shown = std::max<size_t>(static_cast<size_t>(row_count()), SHOW_MAX);
  fill(static_cast<int>(std::min(held.size(), shown)));
  // Sent after the refill, so a receiver that asks the list for its rows sees the remaining ones.
  emit rows_replaced();
}

void ResultsList::paint_marks() { paint_marks_from(0); }

// Applies the match colours to marks_ from index first on. It relies on the document still holding
// the text for which those positions were worked out; on_foreign_change checks that before it
// paints again.
void ResultsList::paint_marks_from(size_t first) {
  if (first >= marks_.size()) return;
  ReadOnlyTextView::OwnEdit own(*view_);
  const QScopedValueRollback<bool> own_change(own_change_, true);
  QTextCharFormat hl;
  hl.setBackground(HL_BG);
  hl.setForeground(HL_FG);
  // One edit block: the view hears of the formats once, not once per row.
  QTextCursor c(view_->document());
  c.beginEditBlock();
  for (size_t k = first; k < marks_.size(); ++k) {
    const auto [s, e] = marks_[k];
    c.setPosition(s);
    c.setPosition(e, QTextCursor::KeepAnchor);
    c.mergeCharFormat(hl);
  }
  c.endEditBlock();
}

void ResultsList::on_foreign_change() {
  // One change from outside can be followed by more before the event loop turns; a single repaint
  // serves them all.
  if (repaint_pending_) return;
  repaint_pending_ = true;
  // After the view has put its text back, which it does on the next turn
  // of the event loop, without the formats.
  QTimer::singleShot(0, this, [this] {
    // Reset before the work, so a change that comes later, or an error in the repaint, does not
    // block the next one.
    repaint_pending_ = false;
    app_.guarded("检索结果", [this] {
      // If the view does not hold its own text at this moment, the recorded positions would colour
      // the wrong characters, so nothing is painted.
      if (view_->toPlainText() != view_->shown_text()) return;
      paint_marks();
      if (more_current_) {
        set_more_current();
      } else if (cursor_) {
        _set_res_cursor(*cursor_);
      }
    });
  });
}

// ---- The cursor ----

bool ResultsList::is_row(int idx) const { return rows_.count(idx) != 0; }

// Rows are numbered from 0 without gaps, so the count is also the index just past the last row.
int ResultsList::row_count() const { return static_cast<int>(rows_.size()); }

// Highlights the row and makes it current, and takes the highlight off the offer. It neither
// scrolls nor sets _res_moved; callers add those as they need. An index that is no row changes
// nothing.
void ResultsList::_set_res_cursor(int idx) {
  if (!is_row(idx)) return;
  const QTextBlock block = view_->document()->findBlockByNumber(idx);
  if (!block.isValid()) return;
  const QColor selection = platform::selection_colour();
  QList<QTextEdit::ExtraSelection> marks;
  QTextEdit::ExtraSelection cur;
  cur.cursor = QTextCursor(block);
  cur.cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  cur.format.setBackground(selection);
  cur.format.setForeground(CUR_FG);
  marks << cur;
  // A second selection over the first gives the match its own text colour within the highlighted
  // row. It comes later in the list, so its colours win where the two overlap.
  if (const auto it = _res_hl_ranges.find(idx); it != _res_hl_ranges.end()) {
    QTextEdit::ExtraSelection hl_sel;
    hl_sel.cursor = QTextCursor(block);
    hl_sel.cursor.setPosition(block.position() + it->second.first);
    hl_sel.cursor.setPosition(block.position() + it->second.second, QTextCursor::KeepAnchor);
    hl_sel.format.setBackground(selection);
    hl_sel.format.setForeground(HL_SEL_FG);
    marks << hl_sel;
  }
  view_->setExtraSelections(marks);
  cursor_ = idx;
  more_current_ = false;
}

// Moves the highlight to the offer and leaves cursor_ on its row, so that extend can put the
// highlight back there.
void ResultsList::set_more_current() {
  if (!has_more_row()) return;
  const QTextBlock block = view_->document()->findBlockByNumber(row_count());
  if (!block.isValid()) return;
  QTextEdit::ExtraSelection cur;
  cur.cursor = QTextCursor(block);
  cur.cursor.setPosition(block.position() + block.length() - 1, QTextCursor::KeepAnchor);
  cur.format.setBackground(platform::selection_colour());
  cur.format.setForeground(CUR_FG);
  view_->setExtraSelections({cur});
  more_current_ = true;
}

// A row's index, or row_count() for the offer, or -1 when nothing is current. The paging adds to
// this one number without treating the offer apart.
int ResultsList::cursor_place() const {
  if (more_current_) return row_count();
  return cursor_ && is_row(*cursor_) ? *cursor_ : -1;
}

void ResultsList::move_to_place(int place) {
  // With 5 rows the last place is 4, or 5 if an offer follows them. An empty list gives -1 and the
  // move is dropped. After the clamp, place equals row_count() only when there is an offer.
  const int last = row_count() - (has_more_row() ? 0 : 1);
  if (last < 0) return;
  place = std::clamp(place, 0, last);
  if (place == row_count()) {
    set_more_current();
  } else {
    _set_res_cursor(place);
  }
  // Marks that the cursor was moved without opening the row, so the next press of Right opens this
  // row instead of the one after it.
  _res_moved = true;
  _res_see(place);
}

void ResultsList::_res_see(int idx) {
  const QTextBlock block = view_->document()->findBlockByNumber(idx);
  if (!block.isValid()) return;
  QTextCursor c(block);
  // The caret goes to the row's start, so bringing it into view also undoes a horizontal scroll.
  view_->setTextCursor(c);
  view_->ensureCursorVisible();
}

QRect ResultsList::row_rect(int idx) const {
  const QTextBlock block = view_->document()->findBlockByNumber(idx);
  if (!block.isValid()) return {};
  const ResultsView* view = as_results_view(view_);
  // A block's geometry is in the coordinates of the text; the content offset turns it into those
  // of the viewport. A row scrolled out of sight gets a rectangle outside the viewport.
  return view->blockBoundingGeometry(block).translated(view->contentOffset()).toAlignedRect();
}

std::optional<int> ResultsList::_res_block_at(const QPoint& viewport_pos) const {
  const std::optional<int> place = place_at(viewport_pos);
  // Leaves out the offer, which place_at reports as a place too.
  return place && is_row(*place) ? place : std::nullopt;
}

std::optional<int> ResultsList::place_at(const QPoint& viewport_pos) const {
  const QTextBlock block = view_->cursorForPosition(viewport_pos).block();
  if (!block.isValid()) return std::nullopt;
  const ResultsView* view = as_results_view(view_);
  const QRectF box = view->blockBoundingGeometry(block).translated(view->contentOffset());
  // cursorForPosition answers with the nearest block even for a point below the last one. The
  // check against the block's own box makes a click on the empty area hit nothing.
  if (viewport_pos.y() < box.top() || viewport_pos.y() >= box.bottom()) return std::nullopt;
  const int idx = block.blockNumber();
  if (is_row(idx) || (idx == row_count() && has_more_row())) return idx;
  return std::nullopt;
}

void ResultsList::_read_result_item(int idx) {
  const auto it = rows_.find(idx);
  if (it == rows_.end()) return;
  // The pane opens the row's book itself, and only while the book is the
  // one the hit was found in (the id may be gone or reused since).
  show_in_pane(it->second.line, idx);
  cursor_ = idx;
  emit row_opened(idx);
}

// Passes the target and its place, counted from 1, along with the signal. An index that is no row
// leaves hit empty and place 0, which asks the pane to go to line_no without marks.
void ResultsList::show_in_pane(int64_t line_no, int row) {
  HitRequest request;
  request.line_no = line_no;
  request.rows = static_cast<int64_t>(rows_.size());
  request.total = held_.total;
  if (const auto it = rows_.find(row); it != rows_.end()) {
    request.hit = it->second;
    request.place = std::distance(rows_.begin(), it) + 1;
  }
  emit hit_requested(request);
}

// Moves the cursor by step among the rows shown and asks the pane to show the hit. Without a
// cursor it starts at the first row in either direction; at the ends the same row is shown again.
// It does not extend the list.
void ResultsList::step_hit(int step) {
  if (rows_.empty()) return;
  const int first = rows_.begin()->first;
  const int last = rows_.rbegin()->first;
  int target = first;
  if (cursor_ && rows_.contains(*cursor_)) target = std::clamp(*cursor_ + step, first, last);
  _set_res_cursor(target);
  cursor_ = target;
  _res_see(target);
  show_in_pane(rows_.at(target).line, target);
}

// ---- Input ----

void ResultsList::_on_res_click(int row) {
  // The index just past the rows can only be the offer here, since place_at returns it only while
  // there is one.
  if (row == row_count()) {
    extend();
    return;
  }
  // A single click selects without opening, so Right opens the clicked row first.
  _res_moved = true;
  _set_res_cursor(row);
}

void ResultsList::_on_res_double(int row) {
  if (row == row_count()) {
    extend();
    return;
  }
  _set_res_cursor(row);
  _read_result_item(row);
}

void ResultsList::_on_res_up() {
  // The offer lies below the last row, so going up from it ends there, whatever row cursor_ still
  // names.
  if (more_current_) {
    move_to_place(row_count() - 1);
    return;
  }
  if (row_count() == 0 || !cursor_ || *cursor_ <= 0) return;
  const int target = *cursor_ - 1;
  _set_res_cursor(target);
  _res_moved = true;
  _res_see(target);
}

void ResultsList::_on_res_down() {
  if (row_count() == 0 || more_current_) return;
  // With no cursor yet, Down begins at row 0. Past the last row it goes to the offer if there is
  // one and otherwise does nothing.
  const int target = cursor_ ? *cursor_ + 1 : 0;
  if (target == row_count() && has_more_row()) {
    move_to_place(target);
    return;
  }
  if (!is_row(target)) return;
  _set_res_cursor(target);
  _res_moved = true;
  _res_see(target);
}

void ResultsList::_on_res_next() {
  if (row_count() == 0) return;
  if (more_current_) {
    // The next hit lies beyond the rows shown: they are extended first.
    const int first_new = row_count();
    extend();
    // extend may have set this for the first new row. That row is opened right here, so the next
    // press has to go on to the one after it.
    _res_moved = false;
    _read_result_item(first_new);
    return;
  }
  int target = 0;
  if (cursor_ && is_row(*cursor_)) {
    const int cursor = *cursor_;
    // Opens the cursor's row if it was moved there but not opened, and otherwise the next. After
    // the arrows stop on row 4, the first press opens 4 and the second 5. On the last row without
    // an offer that row is opened again.
    if (_res_moved) {
      target = cursor;
      _res_moved = false;
    } else {
      target = std::min(cursor + 1, row_count() - 1);
    }
  }
  _set_res_cursor(target);
  _res_see(target);
  _read_result_item(target);
}

void ResultsList::_on_res_prev() {
  if (row_count() == 0) return;
  // Steps back by one whether or not the cursor was moved by hand; row 0 is opened again. From the
  // offer it goes to the last row.
  const int target = more_current_      ? row_count() - 1
                     : cursor_ ? std::max(0, *cursor_ - 1)
                                        : 0;
  _set_res_cursor(target);
  _res_see(target);
  _read_result_item(target);
}

void ResultsList::_on_res_enter() {
  if (more_current_) {
    extend();
    return;
  }
  if (cursor_ && is_row(*cursor_)) _read_result_item(*cursor_);
}

void ResultsList::_on_res_page(int direction) {
  if (row_count() == 0) return;
  // Rows of the first one's height that the view shows at once, less one
  // kept in sight, as a table pages.
  const int row_height = std::max(1, row_rect(0).height());
  const int page = std::max(1, view_->viewport()->height() / row_height - 1);
  const int place = cursor_place();
  // In a viewport 300 high with rows of 24 a page is 12 - 1 = 11 rows, so from row 3 it goes to
  // 14. With no cursor, paging down lands on index 10, the last row of the first page, and paging
  // up on 0. move_to_place cuts off what lies beyond the ends.
  move_to_place(place < 0 ? (direction > 0 ? page - 1 : 0) : place + direction * page);
}

void ResultsList::_on_res_home() { move_to_place(0); }

// Asks for the place after the last row; move_to_place turns that into the offer if there is one
// and into the last row if not.
void ResultsList::_on_res_end() { move_to_place(row_count()); }

void ResultsList::_on_res_wheel(int delta) {
  QScrollBar* bar = view_->verticalScrollBar();
  // Three lines for each 120 units of the wheel, as the bar counts in lines: 120 moves it back by
  // 3, and -240 moves it on by 6.
  bar->setValue(bar->value() - 3 * floor_div(delta, 120));
}

// Takes the keys, left clicks and vertical wheel turns before the view does, and returns true for
// them so the view's own handling does not run as well. Everything else goes on to the base class.
bool ResultsList::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == view_ && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    void (ResultsList::*handler)() = nullptr;
    const char* what = "";
    switch (key) {
      case Qt::Key_Up: handler = &ResultsList::_on_res_up; what = "检索结果上移"; break;
      case Qt::Key_Down: handler = &ResultsList::_on_res_down; what = "检索结果下移"; break;
      case Qt::Key_Right: handler = &ResultsList::_on_res_next; what = "下一条结果"; break;
      case Qt::Key_Left: handler = &ResultsList::_on_res_prev; what = "上一条结果"; break;
      case Qt::Key_Return:
      case Qt::Key_Enter: handler = &ResultsList::_on_res_enter; what = "打开结果"; break;
      case Qt::Key_PageUp: handler = &ResultsList::page_up; what = "检索结果上翻"; break;
      case Qt::Key_PageDown: handler = &ResultsList::page_down; what = "检索结果下翻"; break;
      case Qt::Key_Home: handler = &ResultsList::_on_res_home; what = "第一条结果"; break;
      case Qt::Key_End: handler = &ResultsList::_on_res_end; what = "最后一条结果"; break;
      // Keys without a rule here are not consumed, so the view's own shortcuts keep working.
      default: return QWidget::eventFilter(watched, event);
    }
    ResultsList* self = this;
    app_.guarded(what, [self, handler] {
      self->view_->setFocus(Qt::OtherFocusReason);
      (self->*handler)();
    });
    return true;
  }
  if (watched == view_->viewport()) {
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return QWidget::eventFilter(watched, event);
      const QPoint pos = mouse->position().toPoint();
      const bool dbl = type == QEvent::MouseButtonDblClick;
      ResultsList* self = this;
      app_.guarded(dbl ? "打开结果" : "选择结果", [self, pos, dbl] {
        self->view_->setFocus(Qt::MouseFocusReason);
        // The second click of a double click whose first one took the offer
        // of more rows lands on a new row: it must not open it.
        QElapsedTimer& extended = self->extended_by_click_;
        if (extended.isValid() && extended.elapsed() < QApplication::doubleClickInterval()) {
          // The double click closes the interval early, so a further click right after it counts
          // again.
          if (dbl) extended.invalidate();
          return;
        }
        extended.invalidate();
        const std::optional<int> row = self->place_at(pos);  // a row or the offer of more
        if (!row) return;
        // Compared before the handlers run: extend raises row_count(), and afterwards the offer's
        // index would be that of a row.
        if (*row == self->row_count()) extended.start();
        if (dbl) {
          self->_on_res_double(*row);
        } else {
          self->_on_res_click(*row);
        }
      });
      return true;
    }
    if (type == QEvent::MouseButtonRelease || type == QEvent::MouseMove) {
      // The press was taken: no selection is started or extended.
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A release names its button in button(), while a move has none there and lists the held
      // ones in buttons(); both are tested.
      if (mouse->button() == Qt::LeftButton || (mouse->buttons() & Qt::LeftButton)) return true;
    }
    if (type == QEvent::Wheel) {
      auto* wheel = static_cast<QWheelEvent*>(event);
      const int delta = wheel->angleDelta().y();
      // A purely horizontal turn has no vertical part and is left to the view.
      if (delta == 0) return QWidget::eventFilter(watched, event);
      ResultsList* self = this;
      app_.guarded("滚动检索结果", [self, delta] { self->_on_res_wheel(delta); });
      // The rule above is the list's only vertical wheel scrolling.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace quillora::app
