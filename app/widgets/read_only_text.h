// A text view that nothing but the program changes: the reading pane and
// the results list. Read-only stops the keyboard, the mouse and the
// clipboard; a screen reader's edit calls go straight to the document,
// so any change the program did not make itself is undone at once.
#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "widgets/display_pieces.h"

namespace quillora::app {

class ReadOnlyTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  // The user state of a block that goes on with the stored line of the
  // block before it (a piece after the first).
  static constexpr int CONTINUES = 1;

  explicit ReadOnlyTextView(QWidget* parent = nullptr);

  // Shows text; the view's own content from now on. Characters that would
  // start a new block are shown as display_text says.
  void set_text(const QString& text);
  // Shows stored lines joined by line feeds, a long line in pieces
  // (display_pieces.h): a piece goes on from the one before without the
  // space between lines, and a selection across pieces is copied as the
  // stored text, without the cuts.
  void set_lines(QString joined, int max_piece = DisplayPieces::PIECE_UNITS);
  const DisplayPieces& pieces() const { return pieces_; }
  // What the view shows, to be put back as it was.
  struct Content {
    QString text;
    DisplayPieces pieces;
  };
  Content content() const { return {text_, pieces_}; }
  void set_content(Content content);
  // The text between two document positions as stored: the cuts between
  // pieces left out, a line feed between lines.
  QString stored_text(int from, int to) const;

  // text with every character that a Qt text document takes for the end of
  // a block (U+2029, U+FDD0, U+FDD1) replaced by one of the same UTF-16
  // length that does not break it, so that one stored line stays one block
  // and every position stays where it was.
  static QString display_text(QString text);
  // Replaces the text from document position `position` to the end by
  // `tail` (shown as display_text says), in plain format: the view's own
  // content from now on, like set_text's, without laying out or
  // formatting the text before `position` again.
  void replace_tail(int position, const QString& tail);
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

 protected:
  QMimeData* createMimeDataFromSelection() const override;

 private:
  void watch_document();
  // Puts text_ into the document and marks the pieces that go on a line.
  void show_own_text();
  void on_contents_change();
  void restore();

  QString text_;
  DisplayPieces pieces_;
  int own_edits_ = 0;
  bool restore_pending_ = false;
};

}  // namespace quillora::app
