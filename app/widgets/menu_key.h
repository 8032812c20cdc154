// Shift+F10, the keyboard's other way to ask for a context menu: it opens
// the menu of the focused widget wherever the Menu key does, as a menu
// opened from the keyboard (at the current row or the caret).
#pragma once

#include <QObject>

namespace quillora::app {

class ShiftF10Menus : public QObject {
  Q_OBJECT

 public:
  // Watches every key of the application while it lives.
  explicit ShiftF10Menus(QObject* parent = nullptr);
  ~ShiftF10Menus() override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace quillora::app
