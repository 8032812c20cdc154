#include "widgets/menu_key.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace quillora::app {

ShiftF10Menus::ShiftF10Menus(QObject* parent) : QObject(parent) { qApp->installEventFilter(this); }

ShiftF10Menus::~ShiftF10Menus() {
  if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool ShiftF10Menus::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier) return false;
  // The key reaches the focused widget first and then its parents: it is
  // answered once, at the focused widget, and not while a menu is open.
  QWidget* focus = QApplication::focusWidget();
  if (watched != focus || focus == nullptr || QApplication::activePopupWidget() != nullptr) return false;
  // As the Menu key's menu: at the caret where the widget has one, else at
  // its middle; a tree places it at its current row itself.
  const QRect caret = focus->inputMethodQuery(Qt::ImCursorRectangle).toRect();
  const QPoint pos = caret.isValid() && focus->rect().contains(caret.center()) ? caret.center() : focus->rect().center();
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, pos, focus->mapToGlobal(pos), key->modifiers());
  QApplication::sendEvent(focus, &menu);
  return true;
}

}  // namespace quillora::app
