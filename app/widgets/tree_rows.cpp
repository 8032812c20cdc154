/*
 * Adjusts row heights, scroll bar widths, wheel steps and menu positions of item views.
 * TreeRowStyle overrides what its base style measures, and set_scroll_bar_extent reaches it
 * through a dynamic property on the view, so the width counts only where that style is in use. The
 * wheel handling is separate: an event filter on the viewport that moves the vertical scroll bar
 * itself.
 */
#include "widgets/tree_rows.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QContextMenuEvent>
#include <QTreeWidget>
#include <QScrollBar>
#include <QTreeView>
#include <QVariant>
#include <QWheelEvent>

#include "int_math.h"

namespace quillora::app {

TreeRowStyle::TreeRowStyle(const QString& base_style_key) : QProxyStyle(base_style_key) {}

QSize TreeRowStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                     const QWidget* widget) const {
  QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
  // A row height of 0 keeps the base style's height.
  if (type == CT_ItemViewItem && row_height_ > 0 && qobject_cast<const QTreeView*>(widget) != nullptr) {
    s.setHeight(row_height_);
  }
  return s;
}

namespace {

constexpr const char* EXTENT_PROPERTY = "quillora_scroll_bar_extent";

}  // namespace

int TreeRowStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
  if (metric == PM_ScrollBarExtent && widget != nullptr) {
    // A view's scroll bars sit in containers that the view owns.
    for (const QWidget* w = widget->parentWidget(); w != nullptr; w = w->parentWidget()) {
      // The nearest marked ancestor wins; the window itself is still looked at, its parents are
      // not.
      const QVariant px = w->property(EXTENT_PROPERTY);
      if (px.isValid()) return px.toInt();
      if (w->isWindow()) break;
    }
  }
  return QProxyStyle::pixelMetric(metric, option, widget);
}

void set_scroll_bar_extent(QAbstractItemView* view, int px) {
  // Set before updateGeometry, which has the bars' size hints asked for again and so leads to
  // pixelMetric.
  view->setProperty(EXTENT_PROPERTY, px);
  // The bars take their size when the view lays them out.
  view->verticalScrollBar()->updateGeometry();
  view->horizontalScrollBar()->updateGeometry();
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
    // A delta of -240 gives 2 rows down, 120 gives one row up, and -60 rounds to a full row down.
    const int rows = -floor_div(delta, 120);
    QScrollBar* bar = view_->verticalScrollBar();
    bar->setValue(bar->value() + rows * row_unit());
    return true;
  }

 private:
  // One row in the scroll bar's units.
  int row_unit() const {
    if (view_->verticalScrollMode() == QAbstractItemView::ScrollPerItem) return 1;
    // When scrolling by pixels, the row at the top of the viewport gives the step. With no row
    // there, the hint of row 0 is used, and max turns the -1 of an empty model into 1.
    const int h = view_->visualRect(view_->indexAt(QPoint(1, 1))).height();
    if (h > 0) return h;
    return std::max(1, view_->sizeHintForRow(0));
  }

  QAbstractItemView* view_;
};

}  // namespace

void scroll_rows_by_wheel(QAbstractItemView* view) {
  if (view == nullptr) return;
  view->viewport()->installEventFilter(new WheelRows(view));
}

std::optional<QPoint> context_menu_point(const QTreeWidget* tree, const QObject* watched,
                                         const QContextMenuEvent& event) {
  if (event.reason() == QContextMenuEvent::Keyboard) {
    // From the keyboard the menu belongs to the current row.
    QTreeWidgetItem* current = tree->currentItem();
    if (current == nullptr) return std::nullopt;
    return tree->visualItemRect(current).center();
  }
  // The event's position counts from the widget that received it: with the viewport at (1, 25) in
  // the tree, (11, 45) becomes (10, 20).
  if (watched == tree) return tree->viewport()->mapFrom(tree, event.pos());
  return event.pos();
}

}  // namespace quillora::app
