/*
 * Lays out the title-search tab: a keyword row above a three-column result table. The button and
 * the Return key both raise search_requested, and the tab itself runs no query and puts no rows in
 * the table. All of it happens once, in the constructor.
 */
#include "book_search.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "reader_app.h"
#include "tree_rows.h"
#include "widget_metrics.h"

namespace quillora::app {

BookSearchTab::BookSearchTab(ReaderApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(5, 5, 5, 5);
  row->setSpacing(0);
  auto* label = new QLabel(QStringLiteral("关键词:"));
  label->setFixedWidth(chars_wide(label, 6));
  row->addWidget(label);
  ent_book_query = new QLineEdit;
  ent_book_query->setObjectName(QStringLiteral("ent_book_query"));
  ent_book_query->setFont(QFont(QStringLiteral("Microsoft YaHei"), 11));
  // The label has no shortcut key, so the buddy serves assistive tools, which take the field's
  // name from it.
  label->setBuddy(ent_book_query);
  row->addSpacing(2);
  row->addWidget(ent_book_query, 1);
  row->addSpacing(6);
  btn_search_book = new QPushButton(QStringLiteral("查找"));
  btn_search_book->setObjectName(QStringLiteral("btn_search_book"));
  btn_search_book->setFixedWidth(chars_wide(btn_search_book, 8));
  row->addWidget(btn_search_book);
  column->addLayout(row);

  // The scale is read once. At 1.5 the columns become 300, 240 and 90 pixels wide and the scroll
  // bar 30.
  const double scale = app_._dpi_scale;
  book_res_tree = new QTreeWidget;
  book_res_tree->setObjectName(QStringLiteral("book_res_tree"));
  book_res_tree->setAccessibleName(QStringLiteral("搜书结果"));
  book_res_tree->setColumnCount(3);
  book_res_tree->setHeaderLabels({QStringLiteral("所在目录"), QStringLiteral("书名"), QStringLiteral("大小")});
  // This aligns only the heading of the size column; the cells of each row need an alignment of
  // their own.
  book_res_tree->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  book_res_tree->setRootIsDecorated(false);
  // Qt then measures one row for all, which holds only while every row has the same height.
  book_res_tree->setUniformRowHeights(true);
  book_res_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Otherwise the size column would grow to fill the spare width and ignore its own.
  book_res_tree->header()->setStretchLastSection(false);
  book_res_tree->setColumnWidth(0, static_cast<int>(200 * scale));
  book_res_tree->setColumnWidth(1, static_cast<int>(160 * scale));
  book_res_tree->setColumnWidth(2, static_cast<int>(60 * scale));
  set_scroll_bar_extent(book_res_tree, static_cast<int>(20 * scale));
  app_._enable_mousewheel(book_res_tree);
  column->addWidget(book_res_tree, 1);

  connect(btn_search_book, &QPushButton::clicked, this, &BookSearchTab::search_requested);
  connect(ent_book_query, &QLineEdit::returnPressed, this, &BookSearchTab::search_requested);
}

// The export of one book follows with the title search.
void ReaderApp::on_export_current_book() {}

}  // namespace quillora::app
