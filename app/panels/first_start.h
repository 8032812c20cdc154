// What the window says and offers before it is of use: while the library
// has no variant map, a panel over the (empty) reading area that says so,
// says what the map does and offers to build it from the table shipped
// beside the program (内置字表对照.txt) or from a table file of the user's;
// while the library has no book, a line over the library tree and a panel
// over the results that say how to fill it. Each goes away once it is not
// needed, and comes back if the map or the books are gone again. When the
// first books arrive, the query box takes the focus: the first search is
// one step away.
//
// UI thread only.
#pragma once

#include <cstdint>
#include <optional>

#include <QObject>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace quillora::app {

class ReaderApp;

// The built-in variant table beside the running program.
QString builtin_table_path();

class FirstStartGuide : public QObject {
  Q_OBJECT

 public:
  explicit FirstStartGuide(ReaderApp& app);

  // The panel of the missing map, for the top of the reading area.
  QFrame* map_panel() const { return map_panel_; }
  // The panel of the empty library, for the results area.
  QFrame* library_panel() const { return library_panel_; }
  // The line of the empty library, for over the library tree.
  QLabel* tree_hint() const { return tree_hint_; }

  // Shows or hides the map panel as the window's map is missing or loaded.
  void update_map();
  // Shows or hides the empty-library hints for a library of `books`
  // books; the query box takes the focus when books arrive in a library
  // that was empty, and at start when the library holds books.
  void update_library(int64_t books);
  // True while the library is known to hold no book.
  bool library_empty() const { return books_ && *books_ == 0; }

  QPushButton* btn_builtin = nullptr;      // 使用内置字表
  QPushButton* btn_choose_table = nullptr;  // 选择字表文件…
  QPushButton* btn_import_folder = nullptr;  // the empty library's 导入文件夹…
  QPushButton* btn_import_files = nullptr;   // the empty library's 导入文件…

 signals:
  // The buttons: the map from the built-in table or from a table file the
  // user chooses; an import of a folder tree or of files.
  void builtin_table_requested();
  void choose_table_requested();
  void import_folder_requested();
  void import_files_requested();
  // Books arrived in a library that was empty, or the library holds books
  // at start: the reader comes to search.
  void books_arrived();

 private:
  ReaderApp& app_;
  QFrame* map_panel_ = nullptr;
  QFrame* library_panel_ = nullptr;
  QLabel* tree_hint_ = nullptr;
  std::optional<int64_t> books_;  // none until the first refresh
};

}  // namespace quillora::app
