/*
 * Builds two framed panels and a one-line hint, all hidden, and leaves it to the window to place
 * them. After that, two calls decide what is seen: one shows the map panel while the app has no
 * map, the other takes a book count and switches both empty-library texts together. The last count
 * is remembered, so that a move from none or unknown to some books can be told from a plain
 * refresh and announced once. Button clicks do no work here; they only become signals.
 */
#include "panels/first_start.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "reader_app.h"

namespace quillora::app {

namespace {

QPushButton* button(const char* name, const QString& text, const QString& description) {
  auto* b = new QPushButton(text);
  b->setObjectName(QLatin1String(name));
  b->setAccessibleDescription(description);
  return b;
}

QLabel* wrapped_label(const char* name, const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QLatin1String(name));
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

// The explicit hide() matters: a child that was never hidden would appear as soon as its parent is
// shown, before an update call has decided whether it is needed.
QFrame* panel(const char* name, const QString& accessible_name) {
  auto* frame = new QFrame;
  frame->setObjectName(QLatin1String(name));
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setAccessibleName(accessible_name);
  frame->hide();
  return frame;
}

}  // namespace

// Resolved against the program's own folder, so the working directory does not matter. The
// application object must exist by then; whether the file exists is not checked.
QString builtin_table_path() {
  return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("内置字表对照.txt"));
}

FirstStartGuide::FirstStartGuide(ReaderApp& app) : QObject(&app), app_(app) {
  // The missing map.
  map_panel_ = panel("first_start_map", QStringLiteral("尚未生成字组映射"));
  {
    auto* column = new QVBoxLayout(map_panel_);
    column->setContentsMargins(10, 8, 10, 8);
    auto* heading = wrapped_label("first_start_map_heading", QStringLiteral("尚未生成字组映射"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    // One text serves the visible line and the accessible description of both buttons, so a screen
    // reader gives the explanation on either button.
    const QString what = QStringLiteral(
        "字组映射让简体、繁体和异体字在检索时算作同一个字（如 国、國、囯），导入书籍前须先生成。"
        "内置字表收有繁简字和台湾、香港、日本异体字的单字对照；也可以选择自己的字表对照文件。");
    auto* line = wrapped_label("first_start_map_text", what);
    column->addWidget(heading);
    column->addWidget(line);
    btn_builtin = button("btn_use_builtin_table", QStringLiteral("使用内置字表"), what);
    btn_choose_table = button("btn_choose_table", QStringLiteral("选择字表文件…"), what);
    auto* row = new QHBoxLayout;
    row->addWidget(btn_builtin);
    row->addSpacing(6);
    row->addWidget(btn_choose_table);
    row->addStretch(1);
    column->addLayout(row);
    // Directly connected slots run inside the emit, and so inside guarded() as well.
    connect(btn_builtin, &QPushButton::clicked, this,
            [this] { app_.guarded("使用内置字表", [&] { emit builtin_table_requested(); }); });
    connect(btn_choose_table, &QPushButton::clicked, this,
            [this] { app_.guarded("选择字表文件", [&] { emit choose_table_requested(); }); });
  }

  // The empty library.
  const QString how = QStringLiteral(
      "书库还是空的。用「导入文件夹…」导入一个文件夹（含子文件夹）里的全部 TXT 书籍，或用「导入文件…」选几本书。");
  // One row, so that the results area keeps its third of the height.
  library_panel_ = panel("first_start_library", QStringLiteral("书库为空"));
  {
    auto* row = new QHBoxLayout(library_panel_);
    row->setContentsMargins(10, 4, 10, 4);
    // Stretch 1 hands spare width to the text; the buttons keep their natural size.
    row->addWidget(wrapped_label("first_start_library_text", how), 1);
    btn_import_folder = button("btn_first_import_folder", QStringLiteral("导入文件夹…"), how);
    btn_import_files = button("btn_first_import_files", QStringLiteral("导入文件…"), how);
    row->addSpacing(6);
    row->addWidget(btn_import_folder);
    row->addSpacing(6);
    row->addWidget(btn_import_files);
    connect(btn_import_folder, &QPushButton::clicked, this,
            [this] { app_.guarded("导入文件夹", [&] { emit import_folder_requested(); }); });
    connect(btn_import_files, &QPushButton::clicked, this,
            [this] { app_.guarded("导入文件", [&] { emit import_files_requested(); }); });
  }
  tree_hint_ = wrapped_label("tree_empty_hint",
                             QStringLiteral("书库为空：点工具栏的「导入文件夹…」或「导入文件…」加入 TXT 书籍。"));
  tree_hint_->setContentsMargins(4, 6, 4, 6);
  tree_hint_->hide();
}

// Nothing here watches cmap, so this has to be called after each change of it.
void FirstStartGuide::update_map() { map_panel_->setVisible(!app_.cmap); }

void FirstStartGuide::update_library(int64_t books) {
  // The first refresh of a library that holds books counts as their
  // arrival too: a reader who starts the program comes to search.
  const bool arrived = (!books_ || *books_ == 0) && books > 0;
  // Stored before the signal goes out, so a slot that asks library_empty() gets the new answer.
  // Counts of 0, 3, 5, 0, 2 announce an arrival at 3 and at 2, not at 5.
  books_ = books;
  library_panel_->setVisible(books == 0);
  tree_hint_->setVisible(books == 0);
  if (arrived) emit books_arrived();
}

}  // namespace quillora::app
