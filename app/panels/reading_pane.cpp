/*
 * Loads a whole book into one text view and moves that view to a search hit or a line. The text
 * goes from read_book through joined_text and show_book into the view; a hit then passes through
 * mark_spans, which colours it, and _center_line, which scrolls to it in timed attempts. Positions
 * arrive as a stored line and a character count, and doc_position turns them into document
 * positions; marks() goes the other way. Each timed attempt carries the generation_ it started
 * with, so a step that moves or replaces the text must raise that counter for older attempts to
 * stop.
 */
#include "panels/reading_pane.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>

#include <QFrame>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStringDecoder>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/button_row.h"
#include "widgets/read_only_text.h"
#include "reader_app.h"
#include "panels/reading_font.h"
#include "panels/reading_menu.h"

namespace quillora::app {

namespace {

const QColor HL_BACKGROUND(0xff, 0xd5, 0x4f);    // "#ffd54f"
const QColor LINE_BACKGROUND(0xe3, 0xf2, 0xfd);  // "#e3f2fd"
// The style of a mark, kept in its format so that marks() reads the view.
constexpr int STYLE_PROPERTY = QTextFormat::UserProperty + 1;

// The lines decoded straight into one string: a book of one line of 30 MB
// is not copied once more as UTF-8 on the way. The room reserved is the
// bytes' count, at least the units needed; pages never written cost no
// memory.
QString joined_text(const std::vector<std::string>& lines) {
  // One line feed between neighbouring lines is counted in. The lines "ab" and "字" take 2 + 3
  // bytes and one feed, so 6 units are reserved; decoding writes 4, and truncate cuts the string
  // to those 4.
  size_t bytes = lines.empty() ? 0 : lines.size() - 1;
  for (const std::string& l : lines) bytes += l.size();
  QString all;
  all.resize(static_cast<qsizetype>(bytes));  // UTF-8 never takes fewer bytes than UTF-16 units
  QStringDecoder utf8(QStringDecoder::Utf8);
  QChar* out = all.data();
  for (size_t k = 0; k < lines.size(); ++k) {
    if (k) *out++ = QLatin1Char('\n');
    out = utf8.appendToBuffer(out, QByteArrayView(lines[k].data(), static_cast<qsizetype>(lines[k].size())));
  }
  all.truncate(out - all.data());
  return all;
}

}  // namespace

// The order matters in two places: text_ exists before ReadingFont receives it, and font_ exists
// before it adds its controls to the bar's row. Widgets made without a parent get one when their
// layout takes them in.
ReadingPane::ReadingPane(ReaderApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  setObjectName(QStringLiteral("reading_area"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  text_ = new ReadOnlyTextView;
  text_->setObjectName(QStringLiteral("read_text"));
  text_->setAccessibleName(QStringLiteral("正文"));
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // A caret for the keyboard: Shift with the arrow keys selects, so that
  // copying and looking up are reachable without a mouse. It follows every
  // jump to a hit or a bookmark, so the arrows go on from there.
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // Truncated to whole pixels but at least 1: a scale of 1.5 gives 3, a scale of 0.4 would give 0
  // and is raised to 1.
  const int spacing = std::max(1, static_cast<int>(2 * app_._dpi_scale));
  text_->set_line_spacing(spacing, spacing);
  // Classical Chinese needs no glyph shaping; skipping it makes laying out
  // a very long line several times faster.
  QFont font = text_->font();
  font.setStyleStrategy(QFont::PreferNoShaping);
  text_->setFont(font);

  font_ = new ReadingFont(app_, text_, this);
  menu_ = new ReadingMenu(app_, *this, this);

  bar_ = new QWidget;
  bar_->setObjectName(QStringLiteral("reading_bar"));
  auto* row = new QHBoxLayout(bar_);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(0);
  row->addWidget(new QLabel(QStringLiteral("阅读：")));
  row->addSpacing(2);
  lbl_book = new QLabel(QStringLiteral("（未打开）"));
  lbl_book->setObjectName(QStringLiteral("lbl_book"));
  QPalette grey = lbl_book->palette();
  grey.setColor(QPalette::WindowText, QColor(0x55, 0x55, 0x55));
  lbl_book->setPalette(grey);
  row->addWidget(lbl_book);
  row->addSpacing(12);
  font_->add_controls(row);
  row->addStretch(1);
  row->addSpacing(8);
  lbl_match = new QLabel;
  lbl_match->setObjectName(QStringLiteral("lbl_match"));
  row->addWidget(lbl_match);
  row->addSpacing(8);
  btn_next = new PaddedButton(QStringLiteral("下一条 →"));
  btn_next->setObjectName(QStringLiteral("btn_next"));
  row->addWidget(btn_next);
  btn_prev = new PaddedButton(QStringLiteral("← 上一条"));
  btn_prev->setObjectName(QStringLiteral("btn_prev"));
  row->addWidget(btn_prev);
  connect(btn_next, &QPushButton::clicked, this, [this] { app_.guarded("下一条", [this] { emit step_requested(+1); }); });
  connect(btn_prev, &QPushButton::clicked, this, [this] { app_.guarded("上一条", [this] { emit step_requested(-1); }); });

  column->addWidget(bar_);
  column->addWidget(text_, 1);
}

bool ReadingPane::load_book(int64_t fid) {
  // Raised before the read, so attempts still waiting to centre the previous place stop even when
  // the read throws or finds no book.
  ++generation_;
  std::optional<BookText> book = read_book(get_conn(app_.db_path()), fid);
  if (!book) return false;
  show_book(fid, std::move(*book));
  return true;
}

void ReadingPane::open_selected_book(int64_t fid) {
  app_.guarded("打开书籍", [this, fid] { load_book(fid); });
}

// Reads first and compares the name before anything in the pane is touched. It leaves generation_
// alone; show_hit raises it around the call.
bool ReadingPane::open_verified(int64_t fid, const QString& name) {
  std::optional<BookText> book = read_book(get_conn(app_.db_path()), fid);
  if (!book || QString::fromStdString(book->name) != name) return false;
  show_book(fid, std::move(*book));
  return true;
}

void ReadingPane::show_book(int64_t fid, BookText book) {
  const QString name = QString::fromStdString(book.name);
  // Decoded before the old state is saved and before the view changes, so a failure here leaves
  // the pane as it was without any putting back.
  QString text = joined_text(book.lines);
  // Destroys the UTF-8 strings before the view takes the text, so that a large book is not held in
  // both encodings while it is being set.
  book.lines = {};

  // What the pane showed, put back if showing the new book fails half-way.
  const ReadOnlyTextView::Content old_content = text_->content();
  const QString old_name = name_;
  const QString old_label = lbl_book->text();
  const QString old_match = lbl_match->text();
  const auto old_marks = text_->extraSelections();
  const std::optional<int64_t> old_fid = fid_;
  const int old_scroll = text_->verticalScrollBar()->value();
  try {
    // The marks go before the text does: their cursors point into the text about to be replaced.
    text_->setExtraSelections({});
    text_->set_lines(std::move(text));
    text_->setTextCursor(QTextCursor(text_->document()));
    text_->verticalScrollBar()->setValue(0);
    text_->horizontalScrollBar()->setValue(0);
    fid_ = fid;
    name_ = name;
    lbl_book->setText(name);
    lbl_match->clear();
  } catch (...) {
    // The text goes back before the scroll value, because a scrollbar cuts a value to its present
    // range, and that range depends on the text in the view.
    text_->set_content(old_content);
    text_->setExtraSelections(old_marks);
    text_->verticalScrollBar()->setValue(old_scroll);
    fid_ = old_fid;
    name_ = old_name;
    lbl_book->setText(old_label);
    lbl_match->setText(old_match);
    throw;
  }
}

void ReadingPane::clear() {
  // Without this, an attempt still waiting on its timer would go on to move the caret and the
  // scroll of the emptied view.
  ++generation_;
  text_->setExtraSelections({});
  text_->set_text(QString());
  fid_.reset();
  name_.clear();
  lbl_book->setText(QStringLiteral("（未打开）"));
  lbl_match->clear();
}

void ReadingPane::close_books(const std::vector<int64_t>& ids) {
  if (fid_ && std::find(ids.begin(), ids.end(), *fid_) != ids.end()) clear();
}

void ReadingPane::close_if_gone() {
  if (fid_ && !book_name(get_conn(app_.db_path()), *fid_)) clear();
}

// Filters by the style stored in each mark's format, since the view keeps matches and line marks
// in one list. generation_ stays as it is, so centring under way goes on.
void ReadingPane::forget_hit() {
  QList<QTextEdit::ExtraSelection> kept;
  for (const QTextEdit::ExtraSelection& s : text_->extraSelections()) {
    if (s.format.property(STYLE_PROPERTY).toString() != QLatin1String("hl")) kept.append(s);
  }
  text_->setExtraSelections(kept);
  lbl_match->clear();
}

void ReadingPane::show_hit(const HitRequest& request) {
  ++generation_;
  const std::optional<ResultRow>& hit = request.hit;
  const int64_t line_no = request.line_no;

  if (hit) {
    const QString name = QString::fromStdString(hit->name);
    // The id alone does not tell whether the right book is shown, as ids are reused; the name is
    // compared too. When both agree nothing is read, and only marks, scroll and label change.
    if (fid_ != hit->fid || name_ != name) {
      bool opened = false;
      // Cleared by the last statement of the guarded step, so an exception leaves it true. That
      // tells an error, where this method just returns, from a book that is no longer there, where
      // it sets its own status message.
      bool failed = true;
      const int64_t fid = hit->fid;
      app_.guarded("打开书籍", [this, fid, &name, &opened, &failed] {
        opened = open_verified(fid, name);
        failed = false;
      });
      if (failed) return;
      if (!opened) {
        app_.set_status(QStringLiteral("「%1」已不在书库中，无法打开这条结果").arg(name));
        return;
      }
      // The opening counts as a step of its own. Attempts are compared with generation_ for
      // equality only, so raising it twice in one call does no harm.
      ++generation_;
    }
  }

  const std::vector<Span> spans = hit ? hit->spans : std::vector<Span>{};
  mark_spans(spans);
  _center_line(doc_position(std::max<int64_t>(0, line_no), 0), 0, spans);
  update_match_label(request);
}

void ReadingPane::mark_spans(const std::vector<Span>& spans) {
  QList<QTextEdit::ExtraSelection> marks;
  const int lines = text_->pieces().line_count();
  for (const Span& span : spans) {
    // A span whose line the shown text does not have is left out, and the others are still marked.
    if (span.line < 0 || span.line >= lines) continue;
    const int start = doc_position(span.line, span.start);
    // The end is asked for with at_end, so a match that stops where a piece stops does not reach
    // into the next block. The max keeps a span with its end before its start down to an empty
    // selection.
    const int end = std::max(start, doc_position(span.line, span.end, true));
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(text_->document());
    mark.cursor.setPosition(start);
    mark.cursor.setPosition(end, QTextCursor::KeepAnchor);
    mark.format.setBackground(HL_BACKGROUND);
    mark.format.setProperty(STYLE_PROPERTY, QStringLiteral("hl"));
    marks.append(mark);
  }
  text_->setExtraSelections(marks);
}

void ReadingPane::mark_line(int64_t line_no) {
  ++generation_;
  QTextDocument* doc = text_->document();
  const DisplayPieces& pieces = text_->pieces();
  const bool exists = line_no >= 0 && line_no < pieces.line_count();
  const auto [first, next] = pieces.blocks_of_line(static_cast<int>(std::clamp<int64_t>(line_no, 0, pieces.line_count() - 1)));
  // A line number outside the book marks nothing but still scrolls: a negative one to the first
  // block, one past the end to the last.
  const QTextBlock block = exists ? doc->findBlockByNumber(first) : line_no < 0 ? doc->firstBlock() : doc->lastBlock();
  QList<QTextEdit::ExtraSelection> marks;
  if (exists) {
    // The whole stored line: all its pieces.
    const QTextBlock last = doc->findBlockByNumber(next - 1);
    QTextEdit::ExtraSelection mark;
    mark.cursor = QTextCursor(block);
    // A block's length counts its closing separator, so one is taken off to end the selection
    // after the last character. The next index is exclusive, hence next - 1 for the last piece.
    mark.cursor.setPosition(last.position() + last.length() - 1, QTextCursor::KeepAnchor);
    mark.format.setBackground(LINE_BACKGROUND);
    mark.format.setProperty(STYLE_PROPERTY, QStringLiteral("line"));
    marks.append(mark);
  }
  text_->setExtraSelections(marks);
  _center_line(block.position(), 0);
}

std::vector<ReadingPane::Mark> ReadingPane::marks() const {
  std::vector<Mark> out;
  const DisplayPieces& pieces = text_->pieces();
  // A position in the document as a unit of its stored line.
  const auto stored = [this, &pieces](int position) {
    const QTextBlock block = text_->document()->findBlock(position);
    const auto [line, start] = pieces.line_of_block(block.blockNumber());
    return std::pair<int, int>{line, start + position - block.position()};
  };
  for (const QTextEdit::ExtraSelection& s : text_->extraSelections()) {
    const auto [line, start] = stored(s.cursor.selectionStart());
    const auto [end_line, end] = stored(s.cursor.selectionEnd());
    // A range is given within one line, so a selection that ends on another line is reported as
    // empty at its start.
    out.push_back({s.format.property(STYLE_PROPERTY).toString(), line, start, end_line == line ? end : start});
  }
  return out;
}

// Walks the pieces of the line and uses up p one character at a time. With the pieces "ab" and
// "cd", p = 3 takes two characters from the first and one from the second, and lands before "d".
int ReadingPane::doc_position(int64_t line, int64_t p, bool at_end) const {
  const DisplayPieces& pieces = text_->pieces();
  if (pieces.line_count() == 0) return 0;
  const auto [first, next] = pieces.blocks_of_line(static_cast<int>(std::clamp<int64_t>(line, 0, pieces.line_count() - 1)));
  QTextBlock block = text_->document()->findBlockByNumber(first);
  int64_t left = std::max<int64_t>(0, p);
  for (int b = first; block.isValid(); ++b, block = block.next()) {
    // Characters above U+FFFF take two units; a piece never parts them.
    const QString piece = block.text();
    qsizetype units = 0;
    while (left > 0 && units < piece.size()) {
      units += piece[units].isHighSurrogate() && units + 1 < piece.size() && piece[units + 1].isLowSurrogate() ? 2 : 1;
      --left;
    }
    const bool last = b + 1 >= next;
    // The boundary between two pieces is two document positions for one p. With "ab" and "cd", p =
    // 2 stays after "b" when at_end is set and otherwise moves on to before "c". The last piece
    // has no successor, so a p beyond the line stops at its end.
    if (!last && (left > 0 || (units == piece.size() && !at_end))) continue;
    return block.position() + static_cast<int>(units);
  }
  // Reached when no valid block was found. The character count includes the closing separator, so
  // the last usable position is one less.
  return std::max(0, text_->document()->characterCount() - 1);
}

QString ReadingPane::line_text(int64_t line) const {
  const DisplayPieces& pieces = text_->pieces();
  if (line < 0 || line >= pieces.line_count()) return {};
  const auto [first, next] = pieces.blocks_of_line(static_cast<int>(line));
  QString out;
  QTextBlock block = text_->document()->findBlockByNumber(first);
  for (int b = first; b < next && block.isValid(); ++b, block = block.next()) out += block.text();
  return out;
}

int64_t ReadingPane::line_of_block(int block) const { return text_->pieces().line_of_block(block).first; }

void ReadingPane::update_match_label(const HitRequest& request) {
  const int64_t total = request.rows;
  if (total == 0) {
    lbl_match->clear();
    return;
  }
  const int64_t idx = request.place;
  QString label = QStringLiteral("第 %1/%2 条").arg(idx).arg(total);
  // Added when the search found more than the list shows. With 50 hits, 20 rows and place 3 the
  // label says 50 in all, the first 20 shown, and then 3/20.
  if (request.total > total) {
    label = QStringLiteral("搜索结果总 %1 条，仅显示前 %2 条 | ").arg(request.total).arg(total) + label;
  }
  lbl_match->setText(label);
}

void ReadingPane::_center_line(int position, int retry, const std::vector<Span>& spans) {
  int target = position;
  if (!spans.empty()) {
    const Span& first = spans.front();
    if (first.line >= 0 && first.line < text_->pieces().line_count()) target = doc_position(first.line, first.start);
  }
  // The generation is taken here, once; the timed repeats pass this value on instead of reading
  // the field again.
  center_step(target, retry, generation_);
}

void ReadingPane::center_step(int target, int retry, int generation) {
  if (generation != generation_) return;
  const auto again = [this, target, retry, generation](int wait_ms) {
    // The pane is the timer's context object, so a pending attempt is dropped when the pane is
    // destroyed. The attempt runs from the event loop, outside the caller's guard, and so gets one
    // of its own.
    QTimer::singleShot(wait_ms, this, [this, target, retry, generation] {
      app_.guarded("居中", [this, target, retry, generation] { center_step(target, retry + 1, generation); });
    });
  };
  try {
    QTextDocument* doc = text_->document();
    QTextCursor cursor(doc);
    // The target may have been worked out for an earlier text or lie past the end; it is cut to
    // the positions the document has.
    cursor.setPosition(std::clamp(target, 0, std::max(0, doc->characterCount() - 1)));
    const int height = text_->viewport()->height();
    // A view not on the screen has no size of its own yet.
    if (!text_->isVisible() || height <= 0) {
      if (retry < LAYOUT_RETRIES) again(LAYOUT_WAIT_MS);
      return;
    }
    // A target far from the rows shown first becomes the top row, so that
    // the view lays out only the blocks around it, then comes to the middle.
    QScrollBar* bar = text_->verticalScrollBar();
    const int first_line = cursor.block().firstLineNumber();
    // In a plain text view the vertical scrollbar counts lines, not pixels, so its value can be
    // compared with a line number directly.
    if (std::abs(first_line - bar->value()) > bar->pageStep() + 1) bar->setValue(first_line);
    text_->setTextCursor(cursor);
    const QRect box = text_->cursorRect(cursor);
    if (box.height() <= 0) {
      if (retry < LAYOUT_RETRIES) again(LAYOUT_WAIT_MS);
      return;
    }
    // Measured before centerCursor moves anything. In a view 600 high, a row 20 high centred at y
    // = 330 is 30 off: more than 10, so it is centred, yet under the tolerance of 40, so no
    // further look follows. A row 200 off is centred and then checked again.
    const int off = std::abs(box.center().y() - height / 2);
    if (off > box.height() / 2) text_->centerCursor();
    if (off < CENTER_TOLERANCE) return;
    // The layout may still change the heights above the target (a wrapped
    // line laid out late, the pane given its final size): look again.
    if (retry < CORRECTIONS) again(CORRECTION_WAIT_MS);
  } catch (const std::exception&) {
    // Centring is a convenience: a view that cannot be measured stays put.
  }
}

// Counts in characters while stepping through UTF-16 units. For a row of one character above
// U+FFFF and one ordinary one, p = 2 gives 3; p = 3 lies one past the end and gives 4, since the
// excess is added unchanged.
int ReadingPane::view_position(const QString& row_text, int64_t p) {
  if (p <= 0) return static_cast<int>(p);
  int64_t chars = 0;
  qsizetype units = 0;
  while (chars < p && units < row_text.size()) {
    const bool pair = row_text[units].isHighSurrogate() && units + 1 < row_text.size() &&
                      row_text[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
    ++chars;
  }
  return static_cast<int>(units + (p - chars));
}

}  // namespace quillora::app
