// The reading pane's context menu and the bookmarks.
//
// The menu copies the selected text, looks it up in the online book
// database (the selection, percent-encoded, goes into the address, and onto
// the clipboard too), bookmarks the reading position and lists the
// bookmarks. A bookmark is a book and a line: the line shown first in the
// pane (at its top-left corner, not under the pointer), because that is
// where the reader is reading.
//
// The bookmarks are ReadingMenu's, oldest first, saved in
// config.json after every change: at most one per book and line (a new one
// replaces the old, now as the newest), and after an addition only the
// BOOKMARKS_MAX newest remain. A list edited by hand beyond that is kept
// whole until the next addition.
//
// Ids of removed books are reused by later imports: a bookmark opens its
// book only while the id still names a book under the bookmark's name;
// otherwise the status bar says that the book is gone, and the record stays
// as it is.
//
// Called on the UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <QDialog>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QUrl>

#include "settings.h"

class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillora::app {

class ReaderApp;
class ReadingPane;

inline constexpr qsizetype BOOKMARKS_MAX = 20;
inline constexpr qsizetype PREVIEW_CHARS = 50;

// The preview of a line: trimmed of white space at both ends (the
// ideographic space that indents paragraphs included), then its first
// PREVIEW_CHARS characters; a pair of surrogates is never cut.
QString bookmark_preview(const QString& line);
// Adds b as the newest bookmark: any of the same book and line goes, and
// only the BOOKMARKS_MAX newest remain.
void add_bookmark(QList<Bookmark>& bookmarks, const Bookmark& b);
// Removes every bookmark equal to b in all its fields.
void remove_bookmark(QList<Bookmark>& bookmarks, const Bookmark& b);
// The search page of the online book database, a build setting whose path
// is /books. The selection travels on the clipboard, never in the address:
// the reader pastes it into the page.
QUrl lookup_address();

// The bookmarks dialog: the bookmarks newest first, each row linked to the
// record it showed at opening by its place in that list; jump, delete one
// row, clear all, close. Modal.
class BookmarksDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int WIDTH = 660;
  static constexpr int HEIGHT = 860;

  // bookmarks: the reading menu's list, which the dialog edits.
  BookmarksDialog(ReaderApp& app, QList<Bookmark>& bookmarks, QWidget* parent);

  // The bookmark to go to once the dialog has closed; none unless "跳转".
  const std::optional<Bookmark>& target() const { return target_; }

  // "跳转", a double click, Return: closes the dialog with the first
  // selected row's bookmark as the target; asks for a selection first.
  void on_jump();
  // "删除": the first selected row and every bookmark equal to its record.
  void on_delete();
  // "清空": every bookmark, without asking.
  void on_clear();

  QTreeWidget* table = nullptr;
  QPushButton* btn_jump = nullptr;
  QPushButton* btn_delete = nullptr;
  QPushButton* btn_clear = nullptr;
  QPushButton* btn_close = nullptr;

 private:
  // The selected row nearest the top; none.
  QTreeWidgetItem* first_selected() const;
  const Bookmark& record_of(const QTreeWidgetItem* item) const;
  void retitle();

  ReaderApp& app_;
  QList<Bookmark>& bookmarks_;
  std::vector<Bookmark> shown_;  // newest first, as at opening
  std::optional<Bookmark> target_;
};

class ReadingMenu : public QObject {
  Q_OBJECT

 public:
  ReadingMenu(ReaderApp& app, ReadingPane& pane, QObject* parent = nullptr);

  // The menu for the pane as it is now. Its commands run once the menu has
  // closed (queued), never inside it.
  QMenu* build_menu(QWidget* parent);
  // The pane's right click (or menu key): the menu at global_pos.
  void _on_read_menu(const QPoint& global_pos);

  // The selected text of the pane, as stored; empty without a selection.
  QString selected_text() const;

  void _copy_selection();
  void _search_selected_on_website();
  void _add_bookmark();
  void _show_bookmarks();
  // Shows the bookmark's book if the library still holds it under that
  // name, marks the whole line and centres it; otherwise says in the
  // status bar that the book is gone.
  void _goto_bookmark(const Bookmark& b);

  // The bookmarks, oldest first (config.json's bookmarks).
  const QList<Bookmark>& bookmarks() const { return bookmarks_; }
  // Replaces the list in memory; config.json is written at the next change.
  void set_bookmarks(QList<Bookmark> bookmarks) { bookmarks_ = std::move(bookmarks); }

 private:
  ReaderApp& app_;
  ReadingPane& pane_;
  QList<Bookmark> bookmarks_;
};

}  // namespace quillora::app
