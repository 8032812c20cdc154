// The small notices that float over the main window while it waits: that
// the data cache is being loaded, and that a search runs. A window without
// frame or title bar that stays above the others, placed across the middle
// of the main window and a third of the way down.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

class QLabel;

namespace quillora::app {

class FloatingNotice : public QWidget {
  Q_OBJECT

 public:
  FloatingNotice(QWidget* main_window, const QString& name);

  QLabel* label() const { return label_; }
  // Sets the text, lets the layout size the notice and places it again.
  void show_text(const QString& text);

  // Where a notice of size `notice` goes over a main window whose area on
  // the screen is `main`: centred across, one third of the way down, never
  // left of or above the window's corner.
  static QPoint place(const QRect& main, const QSize& notice);

 private:
  QWidget* main_;
  QLabel* label_;
};

}  // namespace quillora::app
