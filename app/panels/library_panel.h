// The library panel: the tab "书库" with the whole library as one tree,
// folders as branches and books as leaves, and the folders made by hand.
//
// Nodes carry an identifier in their data: "dir:" and the folder's full
// path for a folder, the book's id in decimal for a book; the invisible root
// is "". A library of tens of thousands of books appears without freezing
// the window: the tree is filled in batches of 400 books between turns of
// the event loop, and a newer refresh abandons the batches of an older one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QHash>
#include <QString>
#include <QWidget>

#include "quillora/library.h"

class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;

namespace quillora::app {

class ReaderApp;

class LibraryPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int BATCH = 400;

  explicit LibraryPanel(ReaderApp& app, QWidget* parent = nullptr);

  QTreeWidget* tree() const { return tree_; }

  // Rebuilds the tree from the database: folders made by hand first, then
  // the first batch of books; the rest follow on zero-delay timers.
  void refresh_books();
  // Inserts the next batch of books, unless a newer refresh has begun.
  void _fill_books_batch(int generation);
  // The identifier of the folder's node, made with its missing ancestors.
  QString _ensure_dir_node(const QString& path);
  // The ids of every book below the node, at any depth, in tree order.
  std::vector<int64_t> _collect_book_ids(const QString& id) const;
  // The ids of the selected books, folders expanded to their books, each
  // once, in selection order.
  std::vector<int64_t> selected_book_ids() const;
  // The book id of the selected row, when exactly one book row is
  // selected first.
  std::optional<int64_t> selected_book() const;

  // The context menu for the row at pos (viewport coordinates), built but
  // not shown; the menu is owned by the caller.
  QMenu* _book_tree_menu_at(const QPoint& pos);
  void _on_book_tree_menu(const QPoint& pos);
  // The new-folder dialog under the parent folder ("" for the root).
  void _on_new_dir(const QString& parent);

  QTreeWidgetItem* node(const QString& id) const { return nodes_.value(id, nullptr); }
  bool filling() const { return pos_ < rows_.size(); }
  int generation() const { return generation_; }

 signals:
  void book_activated(qint64 fid);
  void remove_requested();
  void export_requested();
  void import_files_to(const QString& folder);
  void import_folder_to(const QString& folder);
  // A refresh has read the library: it holds `books` books.
  void refreshed(qint64 books);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const QString& id, const QString& label);

  ReaderApp& app_;
  QLabel* hint_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QHash<QString, QTreeWidgetItem*> nodes_;  // identifier -> node
  std::vector<BookListing> rows_;
  size_t pos_ = 0;
  int generation_ = 0;
};

}  // namespace quillora::app
