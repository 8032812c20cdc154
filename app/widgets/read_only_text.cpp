#include "widgets/read_only_text.h"

#include <QMimeData>
#include <QPlainTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>

namespace quillora::app {

namespace {

// The plain-text layout with space above and below each block. The plain
// layout stacks a block's lines from its top and knows no block margins;
// this one moves the lines of a freshly laid-out block down by `above` and
// makes the block `below` taller. The view asks for a block's rectangle
// before it paints, hit-tests or places the cursor in it, so the lines are
// always moved before anything reads them.
class SpacedLayout final : public QPlainTextDocumentLayout {
 public:
  SpacedLayout(QTextDocument* doc, int above, int below)
      : QPlainTextDocumentLayout(doc), above_(above), below_(below) {}

  QRectF blockBoundingRect(const QTextBlock& block) const override {
    QRectF box = QPlainTextDocumentLayout::blockBoundingRect(block);  // lays the block out if needed
    if (!block.isVisible()) return box;
    // The pieces of one long line stand together, without the space that
    // parts lines.
    const int above = block.userState() == ReadOnlyTextView::CONTINUES ? 0 : above_;
    const QTextBlock next = block.next();
    const int below = next.isValid() && next.userState() == ReadOnlyTextView::CONTINUES ? 0 : below_;
    QTextLayout* layout = block.layout();
    if (above > 0 && layout->lineCount() > 0 && layout->lineAt(0).y() < above) {
      for (int i = 0; i < layout->lineCount(); ++i) {
        QTextLine line = layout->lineAt(i);
        line.setPosition(QPointF(line.x(), line.y() + above));
      }
      box = QPlainTextDocumentLayout::blockBoundingRect(block);
    }
    box.setHeight(box.height() + below);
    return box;
  }

 private:
  int above_;
  int below_;
};

}  // namespace

ReadOnlyTextView::ReadOnlyTextView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  watch_document();
}

void ReadOnlyTextView::watch_document() {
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

void ReadOnlyTextView::set_line_spacing(int above, int below) {
  // The view takes its layout's signals when it is given a document, so the
  // spaced layout comes with a new one that keeps the old one's settings.
  const QTextDocument* old = document();
  auto* doc = new QTextDocument(this);
  doc->setDefaultFont(old->defaultFont());
  doc->setDefaultTextOption(old->defaultTextOption());
  doc->setDocumentMargin(old->documentMargin());
  doc->setUndoRedoEnabled(false);
  doc->setDocumentLayout(new SpacedLayout(doc, above, below));
  OwnEdit own(*this);
  setDocument(doc);
  show_own_text();
  watch_document();
}

void ReadOnlyTextView::set_text(const QString& text) {
  text_ = display_text(text);
  pieces_ = DisplayPieces();
  show_own_text();
}

void ReadOnlyTextView::set_lines(QString joined, int max_piece) {
  pieces_ = DisplayPieces::cut(joined, max_piece);
  text_ = display_text(std::move(joined));
  show_own_text();
}

void ReadOnlyTextView::set_content(Content content) {
  text_ = std::move(content.text);
  pieces_ = std::move(content.pieces);
  show_own_text();
}

void ReadOnlyTextView::show_own_text() {
  OwnEdit own(*this);
  setPlainText(text_);
  if (pieces_.whole()) return;
  QTextBlock block = document()->firstBlock();
  for (int b = 0; block.isValid(); ++b, block = block.next()) {
    if (pieces_.continues(b)) block.setUserState(CONTINUES);
  }
}

QString ReadOnlyTextView::stored_text(int from, int to) const {
  if (to <= from) return {};
  QString out = text_.mid(from, to - from);
  if (pieces_.whole()) return out;
  // Take out the line feeds that end a piece whose line goes on.
  const QTextDocument* doc = document();
  QTextBlock block = doc->findBlock(from).next();
  int removed = 0;
  for (; block.isValid() && block.position() <= to; block = block.next()) {
    if (block.userState() != CONTINUES) continue;
    out.remove(block.position() - 1 - from - removed, 1);
    ++removed;
  }
  return out;
}

QMimeData* ReadOnlyTextView::createMimeDataFromSelection() const {
  const QTextCursor c = textCursor();
  auto* data = new QMimeData;
  data->setText(stored_text(c.selectionStart(), c.selectionEnd()));
  return data;
}

void ReadOnlyTextView::replace_tail(int position, const QString& tail) {
  OwnEdit own(*this);
  const QString shown = display_text(tail);
  text_.truncate(position);
  text_ += shown;
  QTextCursor c(document());
  c.setPosition(position);
  c.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
  c.insertText(shown, QTextCharFormat());
}

void ReadOnlyTextView::on_contents_change() {
  if (own_edits_ > 0 || restore_pending_) return;
  // Not inside the change itself: the caller still holds the document.
  restore_pending_ = true;
  QTimer::singleShot(0, this, &ReadOnlyTextView::restore);
}

void ReadOnlyTextView::restore() {
  restore_pending_ = false;
  if (toPlainText() == text_) return;
  const int v = verticalScrollBar()->value();
  const int h = horizontalScrollBar()->value();
  show_own_text();
  verticalScrollBar()->setValue(v);
  horizontalScrollBar()->setValue(h);
}

}  // namespace quillora::app
