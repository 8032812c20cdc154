// The tab "搜书": finding books by a word of their title, the table of the
// books found (所在目录, 书名, 大小), and the export of one book.
//
// The title search runs on a worker thread of its own, with its own
// connection and its own reference to the variant map, so that a map
// generated meanwhile does not change the search under it; it may run
// beside a content search or an import. The table is filled on the UI
// thread when "search_book_done" arrives and keeps its
// rows until the next title search, less those of books removed meanwhile;
// opening or exporting a row still checks that its id names that book,
// since ids of removed books are reused.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QHash>
#include <QString>
#include <QWidget>

#include "messages.h"

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillora {
class CharMap;
}

namespace quillora::app {

class ReaderApp;

class BookSearchTab : public QWidget {
  Q_OBJECT

 public:
  explicit BookSearchTab(ReaderApp& app, QWidget* parent = nullptr);

  QLineEdit* ent_book_query = nullptr;
  QPushButton* btn_search_book = nullptr;
  QTreeWidget* book_res_tree = nullptr;

  // The button "查找" and Return in the entry: checks the query and starts
  // the worker.
  void on_search_book();
  // The worker: posts "search_book_done" (query, books) or "search_error"
  // (text, "book"). cmap null: no variant map.
  static void _search_book_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                  const std::string& query, const std::shared_ptr<const CharMap>& cmap);
  // Replaces the table's rows by the books found; the status says how many.
  void _show_book_results(const QString& q, const std::vector<BookRow>& books);
  // The title search's answer: the table shows it (results_shown).
  void _handle_search_msg(const SearchBookDone& m);
  // Table row -> the book it shows.
  const QHash<const QTreeWidgetItem*, BookRow>& rows() const { return rows_; }
  // Takes out the rows whose book is gone (gone(id, name) says so).
  void drop_books(const std::function<bool(int64_t id, const std::string& name)>& gone);
  // Folder half, name a third, size the rest of the table's width; nothing
  // below 240 pixels.
  void _resize_book_res_columns();
  // The menu of the row at pos (viewport coordinates), that row made the
  // selection; none over no row. Owned by the caller.
  QMenu* _book_res_menu_at(const QPoint& pos);
  void _on_book_res_menu(const QPoint& pos);
  // Double click and Return: the focused row's book in the reading pane,
  // at its top, if its id still names that book.
  void open_selected_book_result();
  // The book of the first selected row, if it is a result row.
  std::optional<BookRow> selected_book() const;

 signals:
  void search_requested();
  // The table shows a title search's answer.
  void results_shown();
  // A row's book is to be shown in the reading pane, at its top.
  void book_activated(qint64 fid);
  // The row menu's "导出当前书籍…".
  void export_requested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Drains the window's queue as soon as `answered` turns true.
  void _drain_when_answered(std::shared_ptr<std::atomic<bool>> answered);

  ReaderApp& app_;
  QHash<const QTreeWidgetItem*, BookRow> rows_;
};

// The file name the book export proposes for a book: each of \ / : * ? " < > |
// replaced by "_", then ".txt" appended unless the name ends in it in any
// letter case.
QString _export_file_name(const QString& book_name);

}  // namespace quillora::app
