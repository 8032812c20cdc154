/*
 * Sizes and draws the frame's widgets by explicit rules laid over Qt's own. WeightedSplitter lets
 * QSplitter resize first and then corrects the result. ButtonRow measures its children, sets the
 * padding of each PaddedButton and caps the widths of yielding widgets; these changes can request
 * a new layout, which brings control back to ButtonRow, so the setters act only on a real change.
 * The wheel handling is an event filter placed on a view's viewport.
 */
#include "widgets.h"

#include <algorithm>
#include <numeric>

#include <QAbstractItemView>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <QWheelEvent>

#include "int_math.h"

namespace quillora::app {

namespace {

int sum_of(const QList<int>& v) { return std::accumulate(v.begin(), v.end(), 0); }

}  // namespace

WeightedSplitter::WeightedSplitter(Qt::Orientation orientation, QWidget* parent) : QSplitter(orientation, parent) {}

void WeightedSplitter::set_weights(QList<int> weights) {
  weights_ = std::move(weights);
  // QSplitter's own factors still decide the first layout and which pane
  // keeps its size; resizeEvent then shares every change by the weights.
  for (int i = 0; i < weights_.size(); ++i) setStretchFactor(i, weights_[i]);
}

void WeightedSplitter::resizeEvent(QResizeEvent* event) {
  // Read before the base class runs, because QSplitter hands out the new space at once and the
  // sizes to share from would be lost.
  const QList<int> before = sizes();
  QSplitter::resizeEvent(event);

  const int old_total = sum_of(before);
  const int weight_total = sum_of(weights_);
  // Until there is one weight per pane and an earlier size to start from, QSplitter's own result
  // stands. A positive weight total also guarantees that some pane has a positive weight, so last
  // below is a valid index.
  if (weights_.size() != count() || old_total <= 0 || weight_total <= 0) return;
  for (int i = 0; i < count(); ++i) {
    // A hidden pane takes no space, so a share given to it would be missing from the visible ones.
    if (!widget(i)->isVisibleTo(this)) return;
  }
  const int delta = sum_of(sizes()) - old_total;
  if (delta == 0) return;

  QList<int> target = before;
  int last = -1;
  for (int i = 0; i < count(); ++i) {
    // The last weighted pane takes whatever rounding leaves over, so the shares add up to delta
    // exactly: growing by 100 with weights 1 and 2 gives 33 and 67, shrinking by 100 gives -34 and
    // -66.
    if (weights_[i] > 0) last = i;
  }
  int given = 0;
  for (int i = 0; i < count(); ++i) {
    if (weights_[i] <= 0 || i == last) continue;
    const int share = floor_div(delta * weights_[i], weight_total);
    target[i] += share;
    given += share;
  }
  target[last] += delta - given;

  // A pane that would fall below its minimum keeps QSplitter's answer.
  for (int i = 0; i < count(); ++i) {
    const QSize min = widget(i)->minimumSizeHint().expandedTo(widget(i)->minimumSize());
    const int min_len = orientation() == Qt::Horizontal ? min.width() : min.height();
    if (target[i] < min_len) return;
  }
  setSizes(target);
}

PaddedButton::PaddedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaddedButton::set_padding(int px) {
  // Stops the loop between ButtonRow::fit and the layout: updateGeometry asks the parent for a new
  // layout, which runs fit again, and the second pass ends here with the same padding.
  if (px == padding_) return;
  padding_ = px;
  updateGeometry();
}

QSize PaddedButton::sizeHint() const { return QPushButton::sizeHint() + QSize(2 * padding_, 0); }

// The width without padding, whatever padding is in force. It lets a layout squeeze the padding
// out, and ButtonRow::fit counts on it as the button's natural width.
QSize PaddedButton::minimumSizeHint() const { return QPushButton::sizeHint(); }

void ButtonRow::set_yielding(const QList<QWidget*>& widgets) {
  yielding_.clear();
  for (QWidget* w : widgets) yielding_.append(w);
}

bool ButtonRow::event(QEvent* event) {
  // A child's size hint changed (a label got a longer text): fit again
  // before the layout places the children.
  if (event->type() == QEvent::LayoutRequest) fit(width());
  return QWidget::event(event);
}

void ButtonRow::resizeEvent(QResizeEvent* event) {
  fit(event->size().width());
  QWidget::resizeEvent(event);
}

void ButtonRow::fit(int width) {
  QLayout* row = layout();
  if (row == nullptr) return;
  auto yields = [this](const QWidget* w) {
    return std::any_of(yielding_.begin(), yielding_.end(), [w](const QPointer<QWidget>& y) { return y == w; });
  };

  // What the row asks for with no padding and nothing cut, summed from its
  // items (the layout's own hint would count the padding and cuts in force).
  QList<PaddedButton*> buttons;
  const QMargins margins = row->contentsMargins();
  int natural = margins.left() + margins.right();
  int shown = 0;
  for (int i = 0; i < row->count(); ++i) {
    QLayoutItem* item = row->itemAt(i);
    QWidget* w = item->widget();
    if (w != nullptr && w->isHidden()) continue;
    ++shown;
    if (auto* b = qobject_cast<PaddedButton*>(w)) {
      buttons.append(b);
      natural += b->minimumSizeHint().width();
    } else if (w != nullptr && yields(w)) {
      // Asks the widget and not its layout item, whose hint is already limited by the maximum
      // width an earlier fit may have set.
      natural += std::max(w->sizeHint().width(), w->minimumWidth());
    } else {
      natural += item->sizeHint().width();
    }
  }
  if (shown > 1) natural += std::max(0, row->spacing()) * (shown - 1);

  int pad = 0;
  if (!buttons.isEmpty()) {
    // Each button has two sides, hence the factor 2. With three buttons and a natural width of
    // 340, a row of 370 gives 30 / 6 = 5 px a side; a row of 330 comes out negative and is clamped
    // to 0.
    pad = std::clamp((width - natural) / (2 * static_cast<int>(buttons.size())), 0, PaddedButton::MAX_PADDING);
  }
  for (PaddedButton* b : buttons) b->set_padding(pad);

  // What is still too wide once the padding is settled: 10 px in the row of 330, zero or less when
  // everything fits.
  int excess = natural + 2 * pad * static_cast<int>(buttons.size()) - width;
  for (QWidget* w : yielding_) {
    if (w == nullptr) continue;
    const int hint = w->sizeHint().width();
    // Takes as much of the excess as this widget can give while keeping 1 px, and leaves the rest
    // to the next one. With an excess of 10 and a hint of 80 the cap becomes 70; with no excess
    // the cap is lifted, so the widget grows back when the row widens.
    const int cut = std::clamp(excess, 0, std::max(0, hint - 1));
    const int cap = cut > 0 ? hint - cut : QWIDGETSIZE_MAX;
    if (w->maximumWidth() != cap) w->setMaximumWidth(cap);
    excess -= cut;
  }
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// A minimum width of 1 lets a layout narrow the label below its text; QLabel's own minimum would
// hold the row open.
QSize ElidedLabel::minimumSizeHint() const { return QSize(1, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  // Whether the text is cut is known only for the width being painted, so the tooltip is set or
  // cleared here.
  setToolTip(shown == text() ? QString() : text());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                        foregroundRole());
}

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit clicked();
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

TreeRowStyle::TreeRowStyle(const QString& base_style_key) : QProxyStyle(base_style_key) {}

QSize TreeRowStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const {
  QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
  // A height of 0, the initial value, leaves the base style's row height in force, and item views
  // other than trees always keep theirs.
  if (type == CT_ItemViewItem && row_height_ > 0 && qobject_cast<const QTreeView*>(widget) != nullptr) {
    s.setHeight(row_height_);
  }
  return s;
}

namespace {

class WheelRows : public QObject {
 public:
  explicit WheelRows(QAbstractItemView* view) : QObject(view), view_(view) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
    const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
    if (delta == 0) return false;  // a sideways wheel: the view's own handling
    // Turning away from the user is positive but must lower the scroll value, hence the minus: 120
    // gives -1 row, -240 gives 2.
    const int rows = -floor_div(delta, 120);
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->value() + rows * row_unit());
    // Consumes the event, or the view would scroll a second time by its own step.
    return true;
  }

 private:
  // One row in the scroll bar's units.
  int row_unit() const {
    if (view_->verticalScrollMode() == QAbstractItemView::ScrollPerItem) return 1;
    // In pixel mode the row at the top of the viewport gives the height. Where no item lies there
    // the first row's hint serves, and at least 1 keeps the step from being zero or negative.
    const int h = view_->visualRect(view_->indexAt(QPoint(1, 1))).height();
    if (h > 0) return h;
    return std::max(1, view_->sizeHintForRow(0));
  }

  QAbstractItemView* view_;
};

}  // namespace

void scroll_rows_by_wheel(QAbstractItemView* view) {
  if (view == nullptr) return;
  // Wheel events over a scroll area reach its viewport first, so a filter on the view itself would
  // not see them in time.
  view->viewport()->installEventFilter(new WheelRows(view));
}

}  // namespace quillora::app
