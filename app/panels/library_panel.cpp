// The library tree and the folders made by hand.

#include "panels/library_panel.h"

#include <algorithm>
#include <unordered_set>

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "reader_app.h"
#include "widgets/tree_rows.h"

namespace quillora::app {

namespace {

constexpr int ID_ROLE = Qt::UserRole;
// Keeps the two kinds of identifier apart in one hash: a folder named 7 is "dir:7", the book with
// id 7 is "7".
const QString DIR_PREFIX = QStringLiteral("dir:");

QString id_of(const QTreeWidgetItem* item) { return item->data(0, ID_ROLE).toString(); }
bool is_dir(const QString& id) { return id.startsWith(DIR_PREFIX); }

// The last level of the path is enough for menus and prompts: "小说/武侠" gives "武侠".
QString display_of(const QString& path) {
  if (path.isEmpty()) return QStringLiteral("根目录");
  return path.section(QLatin1Char('/'), -1);
}

}  // namespace

// The tree stays empty until refresh_books() is called; the constructor does not touch the
// database.
LibraryPanel::LibraryPanel(ReaderApp& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  hint_ = new QLabel(QStringLiteral("双击打开阅读"));
  hint_->setObjectName(QStringLiteral("library_hint"));
  hint_->setContentsMargins(2, 4, 2, 4);
  column->addWidget(hint_);

  tree_ = new QTreeWidget;
  tree_->setObjectName(QStringLiteral("book_tree"));
  tree_->setAccessibleName(QStringLiteral("书库"));
  tree_->setColumnCount(1);
  tree_->setHeaderHidden(true);
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Lets the view measure one row for all of them, which matters with tens of thousands of rows.
  // It holds only as long as every row has the same height.
  tree_->setUniformRowHeights(true);
  const double scale = app_._dpi_scale;
  // A stretched last section would tie the only column to the width of the view. Unstretched, it
  // keeps its own width, 900 pixels at a scale of 1.5, and a narrower view scrolls sideways.
  tree_->header()->setStretchLastSection(false);
  tree_->header()->setMinimumSectionSize(static_cast<int>(80 * scale));
  tree_->setColumnWidth(0, std::max(static_cast<int>(600 * scale), static_cast<int>(80 * scale)));
  tree_->setContextMenuPolicy(Qt::DefaultContextMenu);
  column->addWidget(tree_, 1);

  scroll_rows_by_wheel(tree_);
  set_scroll_bar_extent(tree_, static_cast<int>(20 * scale));
  // Both need the filter: key presses reach the tree, which has the focus, while a right click
  // arrives at its viewport.
  tree_->installEventFilter(this);
  tree_->viewport()->installEventFilter(this);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
    const QString id = id_of(item);
    // A folder is left to the view, which opens or closes it on a double click.
    if (!is_dir(id)) emit book_activated(id.toLongLong());
  });
}

bool LibraryPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    // With no current row, a menu from the keyboard opens at the corner.
    const QPoint pos =
        context_menu_point(tree_, watched, *static_cast<QContextMenuEvent*>(event)).value_or(QPoint(0, 0));
    app_.guarded("书库菜单", [&] { _on_book_tree_menu(pos); });
    return true;
  }
  if (watched == tree_ && event->type() == QEvent::KeyPress) {
    auto* e = static_cast<QKeyEvent*>(event);
    if (e->key() == Qt::Key_Delete) {
      // Sent even when nothing is selected, in which case selected_book_ids() is empty.
      emit remove_requested();
      return true;
    }
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      // The keyboard's double click: opens the current book.
      if (QTreeWidgetItem* current = tree_->currentItem(); current != nullptr && !is_dir(id_of(current))) {
        emit book_activated(id_of(current).toLongLong());
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// The parent node takes ownership of the item; nodes_ only borrows the pointer, which stays valid
// until the tree is cleared.
QTreeWidgetItem* LibraryPanel::add_node(QTreeWidgetItem* parent, const QString& id, const QString& label) {
  auto* item = new QTreeWidgetItem(QStringList{label});
  item->setData(0, ID_ROLE, id);
  parent->addChild(item);
  nodes_.insert(id, item);
  return item;
}

// The tree and nodes_ are emptied together, because clear() deletes the items the hash points to.
// Pointers to nodes, the selection and the opened folders do not survive a refresh. Folders from
// list_dirs() go in before any book, so those without books show up too.
void LibraryPanel::refresh_books() {
  tree_->clear();
  nodes_.clear();
  Connection& conn = get_conn(app_.db_path());
  for (const std::string& path : list_dirs(conn)) _ensure_dir_node(QString::fromStdString(path));
  std::vector<BookListing> rows = list_books(conn);
  const size_t n = rows.size();
  // A timer still waiting from the previous refresh carries the old number and returns without
  // touching the new rows.
  ++generation_;
  rows_ = std::move(rows);
  pos_ = 0;
  // The first batch goes in at once, the rest later: of 1000 books, 400 are in the tree when
  // refreshed() is sent, then 400 and 200 follow. The signal and the status give the full count
  // all the same.
  _fill_books_batch(generation_);
  app_.set_status(QStringLiteral("书库 %1 本，就绪").arg(n));
  emit refreshed(static_cast<qint64>(n));
}

void LibraryPanel::_fill_books_batch(int generation) {
  if (rows_.empty() || generation != generation_) return;
  const size_t end = std::min(rows_.size(), pos_ + BATCH);
  // Rows come ordered by folder: each run of one folder's books goes in
  // with one call, which the view handles far faster than book by book.
  size_t i = pos_;
  while (i < end) {
    // The reference points into rows_, which must not change during this loop. If a batch ends
    // inside a folder's run, the next one finds the same node again and appends to it.
    const std::string& folder = rows_[i].folder;
    const QString dir_id = _ensure_dir_node(QString::fromStdString(folder));
    // The lookup cannot fail here, since _ensure_dir_node() has just found or made that node. An
    // empty identifier means the book lies at the root.
    QTreeWidgetItem* parent = dir_id.isEmpty() ? tree_->invisibleRootItem() : nodes_.value(dir_id);
    QList<QTreeWidgetItem*> children;
    for (; i < end && rows_[i].folder == folder; ++i) {
      const BookListing& row = rows_[i];
      auto* item = new QTreeWidgetItem(QStringList{QString::fromStdString(row.name)});
      const QString id = QString::number(row.id);
      item->setData(0, ID_ROLE, id);
      nodes_.insert(id, item);
      children.append(item);
    }
    parent->addChildren(children);
  }
  pos_ = end;
  if (pos_ < rows_.size()) {
    // The generation is captured by value, so the timer compares the number of its own refresh
    // with the current one. With this as context, the timer does not fire once the panel is
    // destroyed.
    QTimer::singleShot(0, this, [this, generation] {
      app_.guarded("书库", [&] { _fill_books_batch(generation); });
    });
  }
}

// Backslashes become slashes and outer slashes are dropped before the path is split, so "\小说\武侠\"
// makes or finds "dir:小说" and "dir:小说/武侠" and returns the latter. Use the returned identifier for
// lookups, as it can differ from the path passed in. An empty path, or one of slashes only,
// returns "" for the root.
QString LibraryPanel::_ensure_dir_node(const QString& path) {
  if (path.isEmpty()) return QString();
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  qsizetype start = 0;
  qsizetype end = p.size();
  while (start < end && p[start] == QLatin1Char('/')) ++start;
  while (end > start && p[end - 1] == QLatin1Char('/')) --end;
  p = p.mid(start, end - start);
  if (p.isEmpty()) return QString();

  QTreeWidgetItem* parent = tree_->invisibleRootItem();
  QString so_far;
  QString id;
  const QStringList levels = p.split(QLatin1Char('/'));
  for (qsizetype k = 0; k < levels.size(); ++k) {
    so_far = k == 0 ? levels[k] : so_far + QLatin1Char('/') + levels[k];
    id = DIR_PREFIX + so_far;
    QTreeWidgetItem* item = nodes_.value(id, nullptr);
    if (item == nullptr) {
      item = add_node(parent, id, levels[k]);
      // Only top-level folders start open, and only when newly made, so one the user has closed is
      // not reopened by a later batch.
      if (k == 0) item->setExpanded(true);
    }
    parent = item;
  }
  return id;
}

// "" collects from the root, an unknown identifier gives an empty list, and so does a book's own
// id, since a book has no children. The walk reads the tree rather than rows_, so while filling()
// is true it sees the books inserted so far.
std::vector<int64_t> LibraryPanel::_collect_book_ids(const QString& id) const {
  std::vector<int64_t> out;
  const QTreeWidgetItem* start = id.isEmpty() ? tree_->invisibleRootItem() : nodes_.value(id, nullptr);
  if (start == nullptr) return out;
  // A lambda cannot name itself, so it is passed to itself as an argument to recurse.
  auto visit = [&](auto&& self, const QTreeWidgetItem* item) -> void {
    for (int k = 0; k < item->childCount(); ++k) {
      const QTreeWidgetItem* child = item->child(k);
      const QString cid = id_of(child);
      if (is_dir(cid)) {
        self(self, child);
      } else {
        out.push_back(cid.toLongLong());
      }
    }
  };
  visit(visit, start);
  return out;
}

std::vector<int64_t> LibraryPanel::selected_book_ids() const {
  std::vector<int64_t> out;
  std::unordered_set<int64_t> seen;
  for (const QTreeWidgetItem* item : tree_->selectedItems()) {
    const QString id = id_of(item);
    std::vector<int64_t> ids = is_dir(id) ? _collect_book_ids(id) : std::vector<int64_t>{id.toLongLong()};
    for (int64_t fid : ids) {
      // A book selected both by itself and through its folder keeps its first place: book 7, then
      // a folder holding 4 and 7, gives 7, 4.
      if (seen.insert(fid).second) out.push_back(fid);
    }
  }
  return out;
}

std::optional<int64_t> LibraryPanel::selected_book() const {
  const QList<QTreeWidgetItem*> items = tree_->selectedItems();
  // Only the first selected item counts; if that is a folder, the result is empty even when books
  // are selected too.
  if (items.isEmpty() || is_dir(id_of(items.front()))) return std::nullopt;
  return id_of(items.front()).toLongLong();
}

QMenu* LibraryPanel::_book_tree_menu_at(const QPoint& pos) {
  auto* menu = new QMenu(this);
  QTreeWidgetItem* item = tree_->itemAt(pos);
  if (item == nullptr) {
    // Over empty space there is no row to act on, so the only offer is a new folder at the root.
    menu->addAction(QStringLiteral("建立新目录…"), this,
                    [this] { app_.guarded("建立新目录", [&] { _on_new_dir(QString()); }); });
    return menu;
  }
  // The clicked row replaces a selection of several rows. The export signal below carries no id,
  // and after this selected_book() returns the book that was clicked.
  tree_->clearSelection();
  tree_->setCurrentItem(item);
  item->setSelected(true);
  tree_->setFocus();
  const QString id = id_of(item);
  if (is_dir(id)) {
    const QString path = id.mid(DIR_PREFIX.size());
    const QString display = display_of(path);
    menu->addAction(QStringLiteral("在当前目录下建立新目录…"), this,
                    [this, path] { app_.guarded("建立新目录", [&] { _on_new_dir(path); }); });
    menu->addSeparator();
    menu->addAction(QStringLiteral("导入 TXT 文件到「%1」").arg(display), this,
                    [this, path] { emit import_files_to(path); });
    menu->addAction(QStringLiteral("导入文件夹到「%1」").arg(display), this,
                    [this, path] { emit import_folder_to(path); });
  } else {
    menu->addAction(QStringLiteral("导出当前书籍…"), this, [this] { emit export_requested(); });
  }
  return menu;
}

void LibraryPanel::_on_book_tree_menu(const QPoint& pos) {
  QMenu* menu = _book_tree_menu_at(pos);
  // popup() returns at once, so the menu cannot be freed here; it deletes itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(tree_->viewport()->mapToGlobal(pos));
}

void LibraryPanel::_on_new_dir(const QString& parent) {
  const QString title = QStringLiteral("建立新目录");
  DialogSeam& dialogs = app_.dialogs();
  const std::optional<QString> answer =
      dialogs.ask_text(&app_, title, QStringLiteral("请输入在「%1」下新建的目录名：").arg(display_of(parent)));
  // Cancelling ends silently, while an answer of nothing but blanks gets the warning below.
  if (!answer) return;
  const QString name = answer->trimmed();
  if (name.isEmpty()) {
    dialogs.message(&app_, DialogSeam::Level::Warning, title, QStringLiteral("目录名不能为空。"));
    return;
  }
  // Both characters separate levels in _ensure_dir_node(), so a name such as "a/b" would turn into
  // two nested folders.
  if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
    dialogs.message(&app_, DialogSeam::Level::Warning, title, QStringLiteral("目录名不能包含 / 或 \\ 字符。"));
    return;
  }
  const QString new_path = parent.isEmpty() ? name : parent + QLatin1Char('/') + name;

  // The window never waits for the database's busy timeout: while a long
  // write holds the library, the folder is refused at once.
  std::unique_lock<std::timed_mutex> gate(app_.work().writer_gate(), std::try_to_lock);
  // The last argument tells refuse() whether the gate was missed. On each early return from here
  // on, the lock's destructor releases the gate if it was taken.
  if (app_.jobs.refuse(JobState::Command::new_folder, dialogs, &app_, !gate.owns_lock())) return;
  Connection& conn = get_conn(app_.db_path());
  // Checked with the gate held, so no other holder of it can create the same folder between this
  // test and create_dir().
  if (folder_exists(conn, new_path.toStdString())) {
    dialogs.message(&app_, DialogSeam::Level::Warning, title, QStringLiteral("目录「%1」已存在。").arg(new_path));
    return;
  }
  if (!create_dir(conn, new_path.toStdString())) {
    dialogs.message(&app_, DialogSeam::Level::Error, title, QStringLiteral("创建失败，请稍后重试。"));
    return;
  }
  // The write is finished, and rebuilding the tree takes no gate, so other writers need not wait
  // for it.
  gate.unlock();
  refresh_books();
  if (!parent.isEmpty()) {
    // The refresh has replaced every node, so the parent is looked up afresh by its identifier.
    if (QTreeWidgetItem* item = nodes_.value(DIR_PREFIX + parent, nullptr)) item->setExpanded(true);
  }
  app_.set_status(QStringLiteral("已建立目录「%1」").arg(new_path));
}

}  // namespace quillora::app
