/*
 * Runs the title-search tab, from the query box to the result table, and exports a single book as
 * text. The UI thread prepares the query and starts a worker, which posts its rows or its error to
 * the shared queue; a short timer then drains that queue on the UI thread, where the rows refill
 * the table. The map rows_ ties each table item to its book, and opening, selecting and dropping
 * results look books up there. Since an id may pass to another book, opening and exporting compare
 * names before they act.
 */
#include "panels/book_search.h"

#include <atomic>

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "background_work.h"
#include "display_numbers.h"
#include "export_file.h"
#include "panels/library_panel.h"
#include "panels/reading_pane.h"
#include "quillora/charmap.h"
#include "quillora/conn_scope.h"
#include "quillora/library.h"
#include "quillora/title_search.h"
#include "reader_app.h"
#include "widgets/tree_rows.h"
#include "widgets/widget_metrics.h"

namespace quillora::app {

namespace {

// Narrower viewports keep the column widths they have: a resize to 239 changes nothing, while 240
// gives 120, 80 and 40.
constexpr int MIN_TABLE_WIDTH = 240;

// The sizes right-aligned by one rule for the column rather than a setting
// on each of what may be fifty thousand rows.
class RightAligned final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  // The base class goes first because it copies any alignment the model supplies into the option;
  // run afterwards, it could override the one set here.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = Qt::AlignRight | Qt::AlignVCenter;
  }
};
// How often a running title search is asked whether it has answered.
constexpr int ANSWER_CHECK_MS = 3;

}  // namespace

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
  label->setBuddy(ent_book_query);
  row->addSpacing(2);
  row->addWidget(ent_book_query, 1);
  row->addSpacing(6);
  btn_search_book = new QPushButton(QStringLiteral("查找"));
  btn_search_book->setObjectName(QStringLiteral("btn_search_book"));
  btn_search_book->setFixedWidth(chars_wide(btn_search_book, 8));
  row->addWidget(btn_search_book);
  // The row's widgets were created without a parent; adding the row to the tab's layout makes them
  // children of the tab, which then deletes them.
  column->addLayout(row);

  const double scale = app_._dpi_scale;
  book_res_tree = new QTreeWidget;
  book_res_tree->setObjectName(QStringLiteral("book_res_tree"));
  book_res_tree->setAccessibleName(QStringLiteral("搜书结果"));
  book_res_tree->setColumnCount(3);
  book_res_tree->setHeaderLabels({QStringLiteral("所在目录"), QStringLiteral("书名"), QStringLiteral("大小")});
  book_res_tree->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  book_res_tree->setRootIsDecorated(false);
  book_res_tree->setUniformRowHeights(true);
  book_res_tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The last section must not stretch by itself, since _resize_book_res_columns sets all three
  // widths from the viewport.
  book_res_tree->header()->setStretchLastSection(false);
  // Starting widths only, in pixels: a scale of 1.5 gives 300, 240 and 90. The first resize to a
  // wide enough viewport replaces them.
  book_res_tree->setColumnWidth(0, static_cast<int>(200 * scale));
  book_res_tree->setColumnWidth(1, static_cast<int>(160 * scale));
  book_res_tree->setColumnWidth(2, static_cast<int>(60 * scale));
  // A view does not own its delegates, so the tree is passed as parent to have this one deleted
  // with it.
  book_res_tree->setItemDelegateForColumn(2, new RightAligned(book_res_tree));
  set_scroll_bar_extent(book_res_tree, static_cast<int>(20 * scale));
  scroll_rows_by_wheel(book_res_tree);
  column->addWidget(book_res_tree, 1);

  // Both objects are watched because the events are split between them: resizes and mouse menu
  // requests reach the viewport, key presses and keyboard menu requests reach the tree.
  book_res_tree->installEventFilter(this);
  book_res_tree->viewport()->installEventFilter(this);
  connect(this, &BookSearchTab::search_requested, this, [this] { app_.guarded("搜书", [this] { on_search_book(); }); });
  connect(btn_search_book, &QPushButton::clicked, this, &BookSearchTab::search_requested);
  connect(ent_book_query, &QLineEdit::returnPressed, this, &BookSearchTab::search_requested);
  connect(book_res_tree, &QTreeWidget::itemDoubleClicked, this,
          [this] { app_.guarded("打开书籍", [this] { open_selected_book_result(); }); });
}

// A resize is passed on after the columns are set, as the view needs it too. Menu requests and the
// two Enter keys end here by returning true.
bool BookSearchTab::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == book_res_tree->viewport() && type == QEvent::Resize) {
    _resize_book_res_columns();
  } else if (type == QEvent::ContextMenu) {
    const std::optional<QPoint> pos =
        context_menu_point(book_res_tree, watched, *static_cast<QContextMenuEvent*>(event));
    if (pos) app_.guarded("搜书菜单", [this, at = *pos] { _on_book_res_menu(at); });
    // The request is consumed even when it yields no point, so no other handler answers it.
    return true;
  } else if (watched == book_res_tree && type == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      // The keyboard's double click.
      app_.guarded("打开书籍", [this] { open_selected_book_result(); });
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- The title search ----

void BookSearchTab::on_search_book() {
  DialogSeam& dialogs = app_.dialogs();
  if (app_.jobs.refuse(JobState::Command::title_search, dialogs, &app_)) return;
  // The emptiness test applies to what title_query returns rather than to the typed text, so the
  // worker searches for exactly the string that was checked.
  const std::string query = title_query(ent_book_query->text().toStdString());
  if (query.empty()) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("提示"), QStringLiteral("请输入要搜索的书名关键词"));
    return;
  }
  app_.set_status(QStringLiteral("检索书名：%1 …").arg(QString::fromStdString(query)));
  // The worker keeps the map it started with: generating a new map
  // meanwhile replaces the window's reference, not the worker's.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // The worker gets its own copies of the queue pointer, path, query and map pointer, and captures
  // no tab or window, so it never reads their members from its thread.
  app_.work().start([q = app_.msg_q, db = app_.db_path(), query, cmap = app_.cmap, answered](const BackgroundWork::Token&) {
    _search_book_worker(q, db, query, cmap);
    // Set after the worker function has posted, so a timer that reads true finds the message
    // already queued. Set earlier, it could trigger a drain of an empty queue and leave the answer
    // to the regular one.
    answered->store(true);
  });
  _drain_when_answered(std::move(answered));
}

void BookSearchTab::_drain_when_answered(std::shared_ptr<std::atomic<bool>> answered) {
  // The window drains msg_q every 100 ms; a title search takes a few
  // milliseconds, and its answer would mostly wait longer for the drain
  // than the search took. While it runs, the tab looks whether it has
  // answered and then drains the queue at once.
  auto* timer = new QTimer(this);
  // Each search has its own timer and flag. The timer is a child of the tab and dies with it,
  // while the shared pointer lets the flag outlive whichever side finishes first.
  timer->setInterval(ANSWER_CHECK_MS);
  ReaderApp* app = &app_;
  connect(timer, &QTimer::timeout, this, [app, timer, answered] {
    if (!answered->load()) return;
    // Stopped before the drain, because a reaction may open a modal box whose nested event loop
    // would fire this timer again. deleteLater is needed since the timer is still emitting its own
    // signal.
    timer->stop();
    timer->deleteLater();
    // If a drain is already under way, _poll returns at once and the running loop takes the
    // message when its current reaction ends. Otherwise this drain also restarts the 100 ms wait.
    app->_poll();
  });
  timer->start();
}

// Runs on the worker thread and reports only through q. The shared pointer to the map keeps it
// alive while search_titles works with the raw pointer.
void BookSearchTab::_search_book_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                        const std::string& query, const std::shared_ptr<const CharMap>& cmap) {
  try {
    ConnScope conn(db_path);
    std::vector<BookListing> found = search_titles(get_conn(db_path), cmap.get(), query);
    conn.close();
    std::vector<BookRow> rows;
    rows.reserve(found.size());
    for (BookListing& b : found) {
      rows.push_back(BookRow{b.id, std::move(b.name), std::move(b.folder), std::move(b.encoding), b.size});
    }
    q->post(SearchBookDone{query, std::move(rows)});
  } catch (const std::exception& e) {
    // The flag marks the error as coming from a title search. The reactions table routes it to the
    // search panel, not to this tab, so the rows of the previous search stay in the table.
    q->post(SearchError{e.what(), true});
  }
}

void BookSearchTab::_show_book_results(const QString& q, const std::vector<BookRow>& books) {
  // The tree deletes its items here, and rows_ is keyed by their addresses. Both must be emptied
  // together, or a new item at a reused address could meet an old entry.
  book_res_tree->clear();
  rows_.clear();
  QList<QTreeWidgetItem*> items;
  items.reserve(static_cast<qsizetype>(books.size()));
  rows_.reserve(static_cast<qsizetype>(books.size()));
  for (const BookRow& b : books) {
    auto* item = new QTreeWidgetItem(
        QStringList{QString::fromStdString(b.folder), QString::fromStdString(b.name), fmt_size(b.size)});
    rows_.insert(item, b);
    items.append(item);
  }
  // One insertion of every row: the view handles it far faster than row by
  // row.
  book_res_tree->addTopLevelItems(items);
  app_.set_status(QStringLiteral("搜书「%1」命中 %2 本").arg(q, QString::number(books.size())));
  // The message comes last, when the table is already empty and the status bar shows 0 hits, so
  // nothing stale is visible behind it.
  if (books.empty()) {
    app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("检索无结果"),
                           QStringLiteral("当前检索无结果，请留意检索关键词是否正确，切换关键词后再重新检索！"));
  }
}

void BookSearchTab::_handle_search_msg(const SearchBookDone& m) {
  _show_book_results(QString::fromStdString(m.query), m.rows);
  // Emitted for an empty result as well, after the table has been refilled.
  emit results_shown();
}

void BookSearchTab::drop_books(const std::function<bool(int64_t, const std::string&)>& gone) {
  // Goes from the last row up, because deleting a row shifts those below it: with five rows,
  // deleting row 3 moves row 4 to 3, which has been visited already.
  for (int i = book_res_tree->topLevelItemCount() - 1; i >= 0; --i) {
    QTreeWidgetItem* item = book_res_tree->topLevelItem(i);
    const auto it = rows_.constFind(item);
    if (it == rows_.constEnd() || !gone(it->id, it->name)) continue;
    // The entry goes before the item, so rows_ never holds the address of a deleted item. Deleting
    // the item also takes it out of the tree.
    rows_.erase(it);
    delete item;
  }
}

void BookSearchTab::_resize_book_res_columns() {
  const int w = book_res_tree->viewport()->width();
  if (w < MIN_TABLE_WIDTH) return;
  const int folder = w / 2;
  const int name = w / 3;
  book_res_tree->setColumnWidth(0, folder);
  book_res_tree->setColumnWidth(1, name);
  // The last column takes what the integer divisions leave, so the widths add up to the viewport
  // exactly: 500 gives 250, 166 and 84.
  book_res_tree->setColumnWidth(2, w - folder - name);
}

QMenu* BookSearchTab::_book_res_menu_at(const QPoint& pos) {
  // Takes viewport coordinates and returns null where there is no row. Otherwise the row is
  // selected before the menu is built, so selected_book reports the row under the pointer.
  QTreeWidgetItem* item = book_res_tree->itemAt(pos);
  if (item == nullptr) return nullptr;
  book_res_tree->clearSelection();
  book_res_tree->setCurrentItem(item);
  item->setSelected(true);
  book_res_tree->setFocus();
  auto* menu = new QMenu(this);
  ReaderApp* app = &app_;
  menu->addAction(QStringLiteral("导出当前书籍…"), this,
                  [this, app] { app->guarded("导出", [this] { emit export_requested(); }); });
  return menu;
}

void BookSearchTab::_on_book_res_menu(const QPoint& pos) {
  QMenu* menu = _book_res_menu_at(pos);
  if (menu == nullptr) return;
  // popup returns while the menu is still open, so the menu has to delete itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(book_res_tree->viewport()->mapToGlobal(pos));
}

void BookSearchTab::open_selected_book_result() {
  // With no current item the lookup key is null, which is never inserted, so the search ends at
  // constEnd and nothing opens.
  const auto it = rows_.constFind(book_res_tree->currentItem());
  if (it == rows_.constEnd()) return;
  const BookRow& row = it.value();
  // Ids of removed books are reused: the row opens its book only while its
  // id still carries the name it was found under.
  if (book_name(get_conn(app_.db_path()), row.id) != row.name) {
    app_.set_status(QStringLiteral("「%1」已不在书库中，无法打开").arg(QString::fromStdString(row.name)));
    return;
  }
  emit book_activated(row.id);
}

// Returns a copy, which stays valid when a later search or drop_books changes rows_.
std::optional<BookRow> BookSearchTab::selected_book() const {
  const QList<QTreeWidgetItem*> items = book_res_tree->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  const auto it = rows_.constFind(items.front());
  if (it == rows_.constEnd()) return std::nullopt;
  return it.value();
}

// ---- The export of one book ----

QString _export_file_name(const QString& book_name) {
  // Replaces the characters Windows forbids in file names and adds the extension unless it is
  // there in some letter case: A/B? becomes A_B_.txt, while notes.TXT is kept.
  QString name = book_name;
  for (const QChar c : QStringLiteral("\\/:*?\"<>|")) name.replace(c, QLatin1Char('_'));
  if (!name.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive)) name += QLatin1String(".txt");
  return name;
}

void ReaderApp::on_export_current_book() {
  std::optional<int64_t> fid;
  std::optional<std::string> found_as;  // the name a title-table row knows its book by
  try {
    // Tab 0 is the library and tab 1 the title search. With another tab in front, or nothing
    // selected, fid stays empty and the book being read is used.
    const int tab = left_notebook->currentIndex();
    if (tab == 0) {
      fid = library_panel->selected_book();
    } else if (tab == 1) {
      if (std::optional<BookRow> row = book_search->selected_book()) {
        fid = row->id;
        found_as = row->name;
      }
    }
  } catch (const std::exception&) {
    // Asking the tab in front is a hint only: the book read is the fallback.
    fid.reset();
    // Cleared along with the id, so that a name from the table is not checked against the id of
    // the book being read.
    found_as.reset();
  }
  if (!fid) fid = reading->current_fid();
  if (!fid) {
    dialogs().message(this, DialogSeam::Level::Information, QStringLiteral("导出"),
                      QStringLiteral("请先在书库或搜书结果中选中一本书（或打开一本书后导出）。"));
    return;
  }
  _export_book(*fid, found_as);
}

void ReaderApp::_export_book(int64_t fid, const std::optional<std::string>& found_as) {
  DialogSeam& seam = dialogs();
  const auto gone = [&] {
    seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出"), QStringLiteral("书籍信息不存在，请重新选择。"));
  };
  const std::optional<std::string> stored = book_name(get_conn(db_path()), fid);
  // found_as is set only for a title-table row; for the other sources it is enough that the id
  // still has a name.
  if (!stored || (found_as && *found_as != *stored)) {
    gone();
    return;
  }
  const QString path = seam.save_file(this, QStringLiteral("导出当前书籍"), _export_file_name(QString::fromStdString(*stored)),
                                      QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)"));
  // An empty path means the dialog was cancelled, which ends the export without a message.
  if (path.isEmpty()) return;
  if (refuse_library_file(seam, this, paths_, path)) return;
  // Name and lines in one read: a book removed or replaced while the
  // dialog was open is not exported under the old name.
  const std::optional<BookText> book = read_book(get_conn(db_path()), fid);
  if (!book || book->name != *stored) {
    gone();
    return;
  }
  ExportFile out(path);
  if (!out.open()) {
    show_export_error(seam, this, out.error());
    return;
  }
  for (const std::string& line : book->lines) out.write_line(line);
  // Success is reported only after commit returns true; a failed open or commit shows the file's
  // own error instead.
  if (!out.commit()) {
    show_export_error(seam, this, out.error());
    return;
  }
  const QString name = QString::fromStdString(book->name);
  const QString count = QString::number(book->lines.size());
  set_status(QStringLiteral("已导出《%1》共 %2 行 → %3").arg(name, count, path));
  seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出成功"),
               QStringLiteral("已成功导出《%1》共 %2 行。").arg(name, count));
}

}  // namespace quillora::app
