/*
 * Keeps a copy of the text last set and, when the document changes outside an OwnEdit, puts that
 * copy back from the event loop.
 */
#include "read_only_text.h"

#include <QScrollBar>
#include <QTimer>

namespace quillora::app {

ReadOnlyTextView::ReadOnlyTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int added) {
    if (removed != 0 || added != 0) on_contents_change();
  });
}

QString ReadOnlyTextView::display_text(QString text) {
  for (QChar& c : text) {
    const char16_t u = c.unicode();
    if (u == 0x2029) {
      c = QChar(0x00B6);  // the paragraph sign stands for the paragraph separator
    } else if (u == 0xFDD0 || u == 0xFDD1) {
      c = QChar(0xFFFD);
    }
  }
  return text;
}

void ReadOnlyTextView::set_text(const QString& text) {
  // setPlainText emits contentsChange before it returns; without this guard the view's own edit
  // would schedule a restore.
  OwnEdit own(*this);
  text_ = display_text(text);
  setPlainText(text_);
}

void ReadOnlyTextView::on_contents_change() {
  // Further changes before the timer fires share the one pending restore.
  if (own_edits_ > 0 || restore_pending_) return;
  // Not inside the change itself: the caller still holds the document.
  restore_pending_ = true;
  QTimer::singleShot(0, this, &ReadOnlyTextView::restore);
}

void ReadOnlyTextView::restore() {
  restore_pending_ = false;
  if (toPlainText() == text_) return;
  // Replacing the whole text resets the scroll bars, so their values are read first and set again
  // afterwards.
  const int v = verticalScrollBar()->value();
  const int h = horizontalScrollBar()->value();
  set_text(text_);
  verticalScrollBar()->setValue(v);
  horizontalScrollBar()->setValue(h);
}

}  // namespace quillora::app
