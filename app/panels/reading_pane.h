// The reading pane: the reading bar (the book's name, which hit is shown,
// and the buttons that step from hit to hit) over one whole book as text,
// each stored line a row of its own; a line longer than a piece of
// DisplayPieces is shown as several blocks, and every position the pane
// takes or gives (spans, marks, bookmarks) counts in the stored line.
//
// Going to a hit marks every segment of it and brings the first segment's
// own display line to the middle of the view, also deep inside a long
// wrapped line. Marks are extra selections of the view, not formats of the
// document: changing them rewrites no text and lays nothing out again, so a
// step to another hit of the book shown costs only the marks and the scroll.
//
// The view lays its blocks out lazily; centring asks for the geometry of the
// target's block only, waits for the view to have its size, and corrects
// itself a few times while the layout settles. Each opening or step starts a
// new generation, and the waits and corrections of an older one stop.
//
// The pane shows the hits the results list asks for (show_hit) and asks it
// for the next or previous one (step_requested); it owns the book shown.
//
// A hit opens its book only when the library still holds a book of that id
// under the name the search found: ids of removed books are reused by later
// imports.
//
// The font's controls in the bar belong to ReadingFont (reading_font.h);
// the view's context menu and the bookmarks to ReadingMenu (reading_menu.h).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QString>
#include <QWidget>

#include "panels/result_row.h"
#include "quillora/library.h"
#include "quillora/search.h"

class QLabel;
class QPushButton;

namespace quillora::app {

class ReaderApp;
class ReadingFont;
class ReadingMenu;
class ReadOnlyTextView;

class ReadingPane : public QWidget {
  Q_OBJECT

 public:
  // A centred target is close enough within this many pixels of the middle.
  static constexpr int CENTER_TOLERANCE = 40;
  // Waits for the view's layout, and corrections after a scroll, share one
  // count: at most LAYOUT_RETRIES waits, corrections only while below
  // CORRECTIONS.
  static constexpr int LAYOUT_RETRIES = 20;
  static constexpr int LAYOUT_WAIT_MS = 60;
  static constexpr int CORRECTIONS = 5;
  static constexpr int CORRECTION_WAIT_MS = 80;

  explicit ReadingPane(ReaderApp& app, QWidget* parent = nullptr);

  QWidget* bar() const { return bar_; }
  ReadOnlyTextView* text() const { return text_; }
  // The font's controls in the bar, and the view's context menu.
  ReadingFont* reading_font() const { return font_; }
  ReadingMenu* reading_menu() const { return menu_; }

  // Shows the book from its first line, without marks, and empties the
  // match label. False, with nothing changed, when the library holds no
  // such book. A database error rises with the pane as it was.
  bool load_book(int64_t fid);
  // The library tree's double click and Return: the book at its top.
  // Errors end in the status bar.
  void open_selected_book(int64_t fid);
  // Goes to a hit of the results list: opens its book when the pane shows
  // another, marks every span, centres the first and tells in the match
  // label which row is shown. A row whose book is gone, or whose id now
  // names another book, opens nothing and says so in the status bar.
  // Without a hit (an index that is not a row): no marks, line_no centred.
  void show_hit(const HitRequest& request);
  // Brings a document position to the middle of the view, or the first
  // span's start when spans are given; retry counts the waits and
  // corrections made so far.
  void _center_line(int position, int retry, const std::vector<Span>& spans = {});
  // Empties the pane, as at start (after the shown book was removed).
  void clear();
  // Empties the pane when the book it shows is among ids.
  void close_books(const std::vector<int64_t>& ids);
  // Empties the pane when the library no longer holds the book it shows.
  // A database error rises with the pane as it was.
  void close_if_gone();
  // Forgets the hit shown: its marks and the match label, which count the
  // rows of a results list that has changed since (a new search, a
  // removal). The book stays, as do a bookmark's line mark.
  void forget_hit();
  // Reads the book and shows it if its name is still `name`; false, with
  // the pane as it was, when the library has no such book under that name.
  // A database error rises with the pane as it was.
  bool open_verified(int64_t fid, const QString& name);
  // Marks the whole of row line_no (the marks before go), and brings the
  // row's start to the middle of the view.
  void mark_line(int64_t line_no);

  // The document position of character (code point) position p of stored
  // line `line`, through the pieces a long line is shown in; at_end: a
  // position where a piece ends stays at that piece's end. Within the
  // line's text.
  int doc_position(int64_t line, int64_t p, bool at_end = false) const;
  // The text of stored line `line` as shown (its pieces joined).
  QString line_text(int64_t line) const;
  // The stored line that document block `block` shows.
  int64_t line_of_block(int block) const;

  // A mark in the view: its style ("hl" a matched segment, "line" a whole
  // row), its stored line and its range in view positions within that
  // line.
  struct Mark {
    QString style;
    int row = 0;
    int start = 0;
    int end = 0;
    bool operator==(const Mark&) const = default;
  };
  std::vector<Mark> marks() const;

  // The position in the view of character (code point) position p of a
  // row's text: p plus the characters above U+FFFF before it. 0 or less
  // stays; past the end, every such character of the row counts.
  static int view_position(const QString& row_text, int64_t p);

  // The name of the book shown; empty when none is.
  const QString& shown_name() const { return name_; }
  // The id of the book shown; none when none is.
  std::optional<int64_t> current_fid() const { return fid_; }

  QLabel* lbl_book = nullptr;
  QLabel* lbl_match = nullptr;
  QPushButton* btn_next = nullptr;
  QPushButton* btn_prev = nullptr;

 signals:
  // The buttons: the hit before (-1) or after (+1) the results list's
  // cursor.
  void step_requested(int step);

 private:
  // Replaces the text by the book's; on an error the pane is put back.
  void show_book(int64_t fid, BookText book);
  void mark_spans(const std::vector<Span>& spans);
  void update_match_label(const HitRequest& request);
  // One attempt of _center_line, for the opening or step `generation`.
  void center_step(int target, int retry, int generation);

  ReaderApp& app_;
  QWidget* bar_ = nullptr;
  ReadOnlyTextView* text_ = nullptr;
  ReadingFont* font_ = nullptr;
  ReadingMenu* menu_ = nullptr;
  std::optional<int64_t> fid_;
  QString name_;
  int generation_ = 0;
};

}  // namespace quillora::app
