// A text view that nothing but the program changes: the reading pane and
// the results list. Read-only stops the keyboard, the mouse and the
// clipboard; a screen reader's edit calls go straight to the document,
// so any change the program did not make itself is undone at once.
#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace quillora::app {

class ReadOnlyTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit ReadOnlyTextView(QWidget* parent = nullptr);

  // Shows text; the view's own content from now on. Characters that would
  // start a new block are shown as display_text says.
  void set_text(const QString& text);

  // text with every character that a Qt text document takes for the end of
  // a block (U+2029, U+FDD0, U+FDD1) replaced by one of the same UTF-16
  // length that does not break it, so that one stored line stays one block
  // and every position stays where it was.
  static QString display_text(QString text);
  const QString& shown_text() const { return text_; }

  // Puts `above` pixels of space above every line of the text (a block,
  // however many display lines it wraps into) and `below` pixels under it.
  void set_line_spacing(int above, int below);

  // Marks changes of the document made by the program (formats, marks)
  // for its lifetime.
  class OwnEdit {
   public:
    explicit OwnEdit(ReadOnlyTextView& view) : view_(view) { ++view_.own_edits_; }
    ~OwnEdit() { --view_.own_edits_; }
    OwnEdit(const OwnEdit&) = delete;
    OwnEdit& operator=(const OwnEdit&) = delete;

   private:
    ReadOnlyTextView& view_;
  };

 private:
  void watch_document();
  void on_contents_change();
  void restore();

  QString text_;
  int own_edits_ = 0;
  bool restore_pending_ = false;
};

}  // namespace quillora::app
