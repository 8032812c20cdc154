// The tab "搜书": finding books by a word of their title, the table of the
// books found (所在目录, 书名, 大小), and the export of one book.
#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace quillora::app {

class ReaderApp;

class BookSearchTab : public QWidget {
  Q_OBJECT

 public:
  explicit BookSearchTab(ReaderApp& app, QWidget* parent = nullptr);

  QLineEdit* ent_book_query = nullptr;
  QPushButton* btn_search_book = nullptr;
  QTreeWidget* book_res_tree = nullptr;

 signals:
  void search_requested();

 private:
  ReaderApp& app_;
};

}  // namespace quillora::app
