/*
 * Builds a framed label in a tool window, which show_text sizes to its text and then places by the
 * main window's geometry at that moment.
 */
#include "widgets/floating_notice.h"

#include <algorithm>

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

#include "int_math.h"

namespace quillora::app {

FloatingNotice::FloatingNotice(QWidget* main_window, const QString& name)
    : QWidget(main_window, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), main_(main_window) {
  setObjectName(name);
  setAttribute(Qt::WA_ShowWithoutActivating);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* box = new QFrame;
  box->setObjectName(name + QStringLiteral("_box"));
  box->setFrameStyle(QFrame::Box | QFrame::Plain);
  box->setLineWidth(1);
  auto* inner = new QVBoxLayout(box);
  inner->setContentsMargins(14, 14, 14, 14);
  label_ = new QLabel;
  label_->setObjectName(name + QStringLiteral("_label"));
  inner->addWidget(label_);
  outer->addWidget(box);
}

QPoint FloatingNotice::place(const QRect& main, const QSize& notice) {
  // A notice 200 wide over a window of 800 starts 300 in; one wider than the window gives a
  // negative gap, raised to 0.
  const int x = main.x() + std::max(0, floor_div(main.width() - notice.width(), 2));
  const int y = main.y() + std::max(0, floor_div(main.height() - notice.height(), 3));
  return {x, y};
}

void FloatingNotice::show_text(const QString& text) {
  label_->setText(text);
  if (layout() != nullptr) layout()->activate();
  adjustSize();
  // Comes after adjustSize, because place needs the new size, and before show, so that the notice
  // appears in position.
  move(place(main_->geometry(), size()));
  if (!isVisible()) show();
}

}  // namespace quillora::app
