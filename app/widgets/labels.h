// Labels of the window frame: one that elides what does not fit, and one
// that acts as a web link.
#pragma once

#include <QLabel>

namespace quillora::app {

// A label that shows as much of its text as fits, ending in "…" when cut,
// with the whole text as its tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label that acts as a web link: pointing-hand cursor, and clicked() on a
// press of the left button. It takes the keyboard focus with Tab, shows it,
// and Return, Enter or Space activate it; a screen reader sees a link with
// a press action.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace quillora::app
