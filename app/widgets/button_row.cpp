/*
 * Shares out a row's width between button padding and the widgets that may be cut. ButtonRow::fit
 * does this on a resize or a LayoutRequest, measuring the row as if no padding or cut were in
 * force, so that the result does not depend on the one before. It leaves its answer as paddings
 * and maximum widths, from which the layout places the children.
 */
#include "widgets/button_row.h"

#include <algorithm>

#include <QEvent>
#include <QLayout>
#include <QResizeEvent>
#include <QStyle>

namespace quillora::app {

PaddedButton::PaddedButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void PaddedButton::set_padding(int px) {
  // Stops a loop: updateGeometry posts a LayoutRequest to the row, whose fit calls this again.
  if (px == padding_) return;
  padding_ = px;
  updateGeometry();
}

QSize PaddedButton::sizeHint() const { return QPushButton::sizeHint() + QSize(2 * padding_, 0); }

// Leaves the padding out, so that the layout may squeeze it away and fit can measure the bare
// button.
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
      // The widget's own hint ignores the maximum width set below; the item's hint is bounded by
      // it.
      natural += std::max(w->sizeHint().width(), w->minimumWidth());
    } else {
      natural += item->sizeHint().width();
    }
  }
  if (shown > 1) natural += std::max(0, row->spacing()) * (shown - 1);

  int pad = 0;
  if (!buttons.isEmpty()) {
    // With natural 300 and three buttons, width 330 gives 30 / 6 = 5 px a side; width 290 gives a
    // negative share, clamped to 0.
    pad = std::clamp((width - natural) / (2 * static_cast<int>(buttons.size())), 0, PaddedButton::MAX_PADDING);
  }
  for (PaddedButton* b : buttons) b->set_padding(pad);

  int excess = natural + 2 * pad * static_cast<int>(buttons.size()) - width;
  for (QWidget* w : yielding_) {
    if (w == nullptr) continue;
    const int hint = w->sizeHint().width();
    // At least 1 px of the hint stays. An excess of 10 on a hint of 80 gives a cap of 70; with no
    // excess the cap is lifted.
    const int cut = std::clamp(excess, 0, std::max(0, hint - 1));
    const int cap = cut > 0 ? hint - cut : QWIDGETSIZE_MAX;
    if (w->maximumWidth() != cap) w->setMaximumWidth(cap);
    excess -= cut;
  }
}

}  // namespace quillora::app
