/*
 * Builds and opens the help window from a parsed document: a heading, then a bordered box with a
 * caption, the paragraphs and one label per link, all in one scrolling column. The constructor
 * creates every widget and sets a first wrap width. Later each resize of the box reaches the event
 * filter, which works out a new wrap width and caps the paragraphs widget with it. ReaderApp loads
 * and parses the document, then shows a new window for it.
 */
#include "help/help_window.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <QApplication>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "help/help_paragraphs.h"
#include "int_math.h"
#include "widgets/labels.h"
#include "reader_app.h"

namespace quillora::app {
namespace {

const QString HELP_FONT = QStringLiteral("Microsoft YaHei");

// Rounds down to whole pixels: 16 at a scale of 1.3 is 20.8 and gives 20.
int scaled(double scale, int px) { return static_cast<int>(std::floor(px * scale)); }

// A white panel inside rings of solid colour, the outermost ring first. Its
// contents margins are the rings' width, so a layout set on it stays inside.
class RingedPanel : public QWidget {
 public:
  RingedPanel(std::vector<std::pair<QColor, int>> rings, QWidget* parent = nullptr)
      : QWidget(parent), rings_(std::move(rings)) {
    int width = 0;
    // Summed from the member, since the parameter has been moved from by now. Rings of 4 and 1
    // pixels give margins of 5.
    for (const auto& ring : rings_) width += ring.second;
    setContentsMargins(width, width, width, width);
  }

 protected:
  // Each fill covers the middle of the one before, so only a ring of it stays visible. With rings
  // of 4 and 1, the second colour starts 4 pixels in and the white 5 pixels in, where the contents
  // margins end.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QRect r = rect();
    for (const auto& [colour, width] : rings_) {
      painter.fillRect(r, colour);
      r.adjust(width, width, -width, -width);
    }
    painter.fillRect(r, Qt::white);
  }

 private:
  std::vector<std::pair<QColor, int>> rings_;
};

// The vertical scrollbar, of a fixed width whatever the style's.
class FixedWidthScrollBar : public QScrollBar {
 public:
  FixedWidthScrollBar(int width, QWidget* parent) : QScrollBar(Qt::Vertical, parent), width_(width) {}
  // The scroll area takes the bar's width from this hint; the height stays the style's.
  QSize sizeHint() const override { return {width_, QScrollBar::sizeHint().height()}; }

 private:
  int width_;
};

// The scrollable area. A notch of the wheel (delta 120) moves one unit of a
// tenth of the visible height, −⌊delta ÷ 120⌋ units a turn, like the
// wheel of the main window's trees.
class HelpScrollArea : public QScrollArea {
 public:
  using QScrollArea::QScrollArea;

 protected:
  // With a viewport 600 pixels high a unit is 60, so a delta of 240 gives -2 units and moves the
  // view up by 120. The unit is at least 1, even in a viewport under 10 pixels high, and the
  // scrollbar keeps the value within its range.
  void wheelEvent(QWheelEvent* event) override {
    const int units = -floor_div(event->angleDelta().y(), 120);
    const int unit = std::max(1, viewport()->height() / 10);
    verticalScrollBar()->setValue(verticalScrollBar()->value() + units * unit);
    event->accept();
  }
};

QFont help_font(int points, bool bold = false) {
  QFont font(HELP_FONT, points);
  font.setBold(bold);
  // Chinese prose needs no glyph shaping; without it a long document is
  // laid out several times faster.
  font.setStyleStrategy(QFont::PreferNoShaping);
  return font;
}

// The format goes in before the text: QLabel's default guesses, and would show a string that looks
// like HTML as rich text.
QLabel* plain_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);  // text from the document is never markup
  label->setText(text);
  return label;
}

}  // namespace

// Qt::Window makes this a top-level window although it has a parent, which still owns it.
HelpWindow::HelpWindow(const HelpDocument& doc, double scale, QWidget* main_window)
    : QWidget(main_window, Qt::Window), scale_(scale) {
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(HELP_WINDOW_TITLE.toString());
  setObjectName(QStringLiteral("help_window"));
  // Escape closes it, as it closes a dialog.
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(escape, &QShortcut::activated, this, &QWidget::close);

  const int width = scaled(scale, 640);
  const int height = scaled(scale, 680);
  resize(width, height);
  if (main_window != nullptr) {
    const QPoint origin = main_window->mapToGlobal(QPoint(0, 0));
    // A main window at x 100 and 1000 wide puts a help window 640 wide at 100 + 180 = 280. When
    // the main window is the narrower one the share is negative, and the result stops at 0.
    move(std::max(0, origin.x() + floor_div(main_window->width() - width, 2)),
         std::max(0, origin.y() + floor_div(main_window->height() - height, 2)));
  }

  auto* outer = new QVBoxLayout(this);
  const int gap = scaled(scale, 12);
  outer->setContentsMargins(gap, gap, gap, gap);
  // The red ring scales but is never thinner than 2 pixels; the black one is always 1.
  auto* frame = new RingedPanel({{QColor(QStringLiteral("#FF0000")), std::max(2, scaled(scale, 4))}, {Qt::black, 1}},
                                this);
  outer->addWidget(frame);
  auto* frame_layout = new QVBoxLayout(frame);
  // Only the layout's own margins are cleared; the panel's contents margins still keep the area
  // inside the rings.
  frame_layout->setContentsMargins(0, 0, 0, 0);

  area_ = new HelpScrollArea(frame);
  area_->setObjectName(QStringLiteral("help_area"));
  area_->setAccessibleName(HELP_WINDOW_TITLE.toString());
  area_->setFrameShape(QFrame::NoFrame);
  area_->setVerticalScrollBar(new FixedWidthScrollBar(scaled(scale, 16), area_));
  area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column follows the viewport's width, so resizing the window resizes the box and leads to a
  // new wrap width.
  area_->setWidgetResizable(true);
  QPalette white = area_->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::Base, Qt::white);
  area_->setPalette(white);
  area_->viewport()->setAutoFillBackground(true);
  frame_layout->addWidget(area_);

  // Has no parent until setWidget() below hands it to the scroll area.
  auto* column = new QWidget;
  column->setObjectName(QStringLiteral("help_column"));
  column->setAutoFillBackground(true);
  column->setPalette(white);
  auto* col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  QLabel* heading = plain_label(doc.title, column);
  heading->setObjectName(QStringLiteral("help_heading"));
  heading->setFont(help_font(18, true));
  heading->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  heading->setWordWrap(true);
  heading->setContentsMargins(0, 18, 0, 8);
  col->addWidget(heading);

  box_ = new RingedPanel({{QColor(QStringLiteral("#999999")), 2}}, column);
  box_->setObjectName(QStringLiteral("help_box"));
  // Labels in the box that set no font of their own, such as the plain-text links, inherit this
  // one.
  box_->setFont(help_font(11));
  auto* box_row = new QHBoxLayout;
  box_row->setContentsMargins(30, 6, 30, 6);
  box_row->addWidget(box_);
  col->addLayout(box_row);
  // The empty line at the bottom, 12 pixels above and below it.
  col->addSpacing(12 + QFontMetrics(column->font()).height() + 12);
  // Takes up the height left over, so a short document stays at the top.
  col->addStretch(1);

  auto* in_box = new QVBoxLayout(box_);
  in_box->setSpacing(0);
  QLabel* caption = plain_label(QStringLiteral("说明"), box_);
  caption->setFont(help_font(14, true));
  caption->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
  caption->setContentsMargins(0, 10, 0, 4);
  in_box->addWidget(caption);

  // The side margins, 18 + 18, are the 36 that _set_wrap() adds; change them together.
  paragraphs_ = new HelpParagraphs(doc.paragraphs, QMargins(18, 4, 18, 4), box_);
  paragraphs_->setObjectName(QStringLiteral("help_paragraphs"));
  paragraphs_->setAccessibleName(QStringLiteral("说明"));
  in_box->addWidget(paragraphs_);

  for (const HelpLink& link : doc.links) {
    if (link.label.isEmpty()) continue;
    QLabel* label = nullptr;
    if (const std::optional<QUrl> url = help_link_url(link.address)) {
      // Created empty so that the label's text arrives only after the plain format is set.
      auto* active = new LinkLabel(QString(), box_);
      active->setTextFormat(Qt::PlainText);
      active->setText(link.label);
      active->setObjectName(QStringLiteral("help_link"));
      active->setToolTip(url->toString());
      QFont font = help_font(11);
      font.setUnderline(true);
      active->setFont(font);
      QPalette blue = active->palette();
      blue.setColor(QPalette::WindowText, QColor(QStringLiteral("#0000FF")));
      active->setPalette(blue);
      // The address is captured by value, because url ends with this pass of the loop.
      connect(active, &LinkLabel::clicked, this, [this, target = *url] { _open_link(target); });
      label = active;
    } else {
      // An address that is not a web or mail address: its label as plain
      // text, which opens nothing.
      label = plain_label(link.label, box_);
      label->setObjectName(QStringLiteral("help_link_text"));
    }
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setWordWrap(true);
    label->setContentsMargins(18, 6, 18, 6);
    in_box->addWidget(label);
  }

  // Comes after the column has its layout, as QScrollArea requires, and gives the area ownership
  // of it.
  area_->setWidget(column);

  // A first width until the box has its real one. It needs paragraphs_ to exist already.
  _set_wrap(std::max(120, scaled(scale, 500)));
  box_->installEventFilter(this);
  // Both timers have the window as context, so neither fires once it is destroyed.
  QTimer::singleShot(30, this, [this] { _fit_wrap_to_box(); });
  // Runs from the event loop, once the caller has had its chance to show the window. Focus on the
  // area lets the keyboard scroll it.
  QTimer::singleShot(10, this, [this] {
    activateWindow();
    area_->setFocus(Qt::OtherFocusReason);
    area_->verticalScrollBar()->setValue(0);
  });
}

// Only observes: the event is passed on, so the box still handles its own resize.
bool HelpWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == box_ && event->type() == QEvent::Resize) _fit_wrap_to_box();
  return QWidget::eventFilter(watched, event);
}

void HelpWindow::_fit_wrap_to_box() {
  // At scale 1 a box 560 wide gives a wrap of 524 and a maximum width of 560 again. A box 150 wide
  // would give 114 and is held at 120.
  if (box_->width() > 100) _set_wrap(std::max(120, box_->width() - scaled(scale_, 36)));
}

void HelpWindow::_set_wrap(int width) {
  // Setting the maximum width can lay the box out anew and bring another resize; an unchanged
  // width ends that round here.
  if (width == wrap_) return;
  wrap_ = width;
  // The paragraphs' side margins lie outside the wrap width.
  paragraphs_->setMaximumWidth(width + 36);
}

void HelpWindow::_open_link(const QUrl& url) { QDesktopServices::openUrl(url); }

QString ReaderApp::_load_help_html() {
  return load_help_html({paths().data_dir, QCoreApplication::applicationDirPath()});
}

void ReaderApp::show_help() {
  guarded("软件说明", [this] {
    // The window is centred over the main window as it is laid out now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // No pointer is kept, as the window deletes itself on closing. The parsed document is a
    // temporary that ends with this statement, so the window must not hold a reference to it.
    auto* help = new HelpWindow(parse_help_html(_load_help_html()), _dpi_scale, this);
    help->show();
  });
}

}  // namespace quillora::app
