/*
 * Carries out the commands of the reading pane's right-click menu and keeps the bookmarks.
 * ReadingMenu holds the one live list; BookmarksDialog edits it through a reference, so deletions
 * count however the dialog is closed. Each addition, deletion and clearing is followed by a save
 * through ReaderApp. A command runs from the menu by a queued call inside app.guarded. A jump
 * leaves the dialog as a copied target, and _goto_bookmark opens the book, if it is not the one
 * shown, before it marks the line.
 */
#include "panels/reading_menu.h"

#include <algorithm>
#include <exception>
#include <functional>

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "quillora/library.h"
#include "widgets/read_only_text.h"
#include "reader_app.h"
#include "panels/reading_pane.h"

namespace quillora::app {

namespace {

// The first n characters (code points) of s.
QString first_chars(const QString& s, qsizetype n) {
  // units counts UTF-16 units, chars counts characters. For "a", an emoji and "b" with n = 2,
  // units goes 0, 1, 3, so the pair stays whole; a lone surrogate counts as one character, and a
  // shorter text comes back complete.
  qsizetype units = 0;
  for (qsizetype chars = 0; chars < n && units < s.size(); ++chars) {
    const bool pair = s[units].isHighSurrogate() && units + 1 < s.size() && s[units + 1].isLowSurrogate();
    units += pair ? 2 : 1;
  }
  return s.left(units);
}

// Puts text on the clipboard; false when that failed.
bool to_clipboard(const QString& text) {
  try {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) return false;
    clipboard->setText(text);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The order must match the header labels and the texts each row is built from.
enum Column { COL_BOOK, COL_LINE, COL_TEXT };
constexpr int RECORD_ROLE = Qt::UserRole;

}  // namespace

QString bookmark_preview(const QString& line) {
  // QString::trimmed() strips exactly the characters of Unicode's
  // White_Space, U+3000 among them; none of them is a surrogate.
  return first_chars(line.trimmed(), PREVIEW_CHARS);
}

void add_bookmark(QList<Bookmark>& bookmarks, const Bookmark& b) {
  // Removed before the append, as the new record would match the test too. b must not refer into
  // the list, whose elements move here.
  bookmarks.removeIf([&b](const Bookmark& old) { return old.fid == b.fid && old.line_no == b.line_no; });
  bookmarks.append(b);
  // With 20 stored, a new place makes 21 and the oldest, at the front, goes; a repeated place
  // makes 19 and then 20, and nothing is dropped.
  if (bookmarks.size() > BOOKMARKS_MAX) bookmarks.remove(0, bookmarks.size() - BOOKMARKS_MAX);
}

void remove_bookmark(QList<Bookmark>& bookmarks, const Bookmark& b) { bookmarks.removeAll(b); }

QUrl lookup_address() { return QUrl(QStringLiteral(QUILLORA_BOOKS_SEARCH_URL), QUrl::StrictMode); }

// ---- The bookmarks dialog ----

BookmarksDialog::BookmarksDialog(ReaderApp& app, QList<Bookmark>& bookmarks, QWidget* parent)
    : QDialog(parent), app_(app), bookmarks_(bookmarks) {
  setObjectName(QStringLiteral("bookmarks_dialog"));
  setModal(true);
  // A copy in reverse order: stored A, B, C are shown as C, B, A. It is never changed afterwards,
  // so the places stored in the rows stay right while bookmarks are deleted.
  shown_.assign(bookmarks_.crbegin(), bookmarks_.crend());
  setFixedSize(WIDTH, HEIGHT);
  if (parent != nullptr) {
    const QRect main = parent->geometry();
    // Centred across, with a third of the spare height above: over a window of 1260 by 1160 the
    // offsets are 300 and 100. A smaller window gives 0, so the dialog does not start left of it
    // or above it.
    move(main.x() + std::max(0, (main.width() - WIDTH) / 2), main.y() + std::max(0, (main.height() - HEIGHT) / 3));
  }

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(4);

  table = new QTreeWidget;
  table->setObjectName(QStringLiteral("bookmarks_table"));
  table->setAccessibleName(QStringLiteral("书签列表"));
  table->setRootIsDecorated(false);
  table->setUniformRowHeights(true);
  table->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table->setColumnCount(3);
  table->setHeaderLabels({QStringLiteral("书名"), QStringLiteral("行"), QStringLiteral("预览")});
  table->headerItem()->setTextAlignment(COL_LINE, Qt::AlignCenter);
  table->header()->setStretchLastSection(false);
  table->setColumnWidth(COL_BOOK, 200);
  table->setColumnWidth(COL_LINE, 60);
  table->setColumnWidth(COL_TEXT, 360);
  QList<QTreeWidgetItem*> rows;
  rows.reserve(static_cast<qsizetype>(shown_.size()));
  for (size_t i = 0; i < shown_.size(); ++i) {
    const Bookmark& b = shown_[i];
    // Lines are counted from 0 in the records and from 1 on screen.
    auto* item = new QTreeWidgetItem({b.name, QString::number(b.line_no + 1), b.preview});
    item->setTextAlignment(COL_LINE, Qt::AlignCenter);
    item->setData(COL_BOOK, RECORD_ROLE, static_cast<qulonglong>(i));
    rows.append(item);
  }
  table->addTopLevelItems(rows);
  // The newest bookmark is chosen as the dialog opens, so that Return or
  // "跳转" goes to it and the arrow keys move the choice from there.
  if (!rows.isEmpty()) table->setCurrentItem(rows.front());
  column->addWidget(table, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(4);
  btn_jump = new QPushButton(QStringLiteral("跳转"));
  btn_delete = new QPushButton(QStringLiteral("删除"));
  btn_clear = new QPushButton(QStringLiteral("清空"));
  btn_close = new QPushButton(QStringLiteral("关闭"));
  buttons->addWidget(btn_jump);
  buttons->addWidget(btn_delete);
  buttons->addWidget(btn_clear);
  buttons->addStretch(1);
  buttons->addWidget(btn_close);
  column->addLayout(buttons);
  // Return in the table jumps: the table lets the key go, and the dialog
  // presses its default button.
  btn_jump->setDefault(true);

  connect(btn_jump, &QPushButton::clicked, this, [this] { app_.guarded("跳转", [this] { on_jump(); }); });
  connect(table, &QTreeWidget::itemDoubleClicked, this, [this] { app_.guarded("跳转", [this] { on_jump(); }); });
  connect(btn_delete, &QPushButton::clicked, this, [this] { app_.guarded("删除书签", [this] { on_delete(); }); });
  connect(btn_clear, &QPushButton::clicked, this, [this] { app_.guarded("清空书签", [this] { on_clear(); }); });
  connect(btn_close, &QPushButton::clicked, this, &QDialog::reject);
  retitle();
}

// Several rows can be selected at once; walking the rows from the top makes the answer independent
// of the order in which they were selected.
QTreeWidgetItem* BookmarksDialog::first_selected() const {
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    if (table->topLevelItem(i)->isSelected()) return table->topLevelItem(i);
  }
  return nullptr;
}

const Bookmark& BookmarksDialog::record_of(const QTreeWidgetItem* item) const {
  return shown_.at(static_cast<size_t>(item->data(COL_BOOK, RECORD_ROLE).toULongLong()));
}

void BookmarksDialog::retitle() { setWindowTitle(QStringLiteral("书签（%1 个）").arg(bookmarks_.size())); }

void BookmarksDialog::on_jump() {
  const QTreeWidgetItem* item = first_selected();
  if (item == nullptr) {
    app_.dialogs().message(this, DialogSeam::Level::Information, QStringLiteral("书签"),
                           QStringLiteral("请先选择一条书签。"));
    return;
  }
  target_ = record_of(item);
  accept();
}

void BookmarksDialog::on_delete() {
  QTreeWidgetItem* item = first_selected();
  if (item == nullptr) return;
  // record_of refers into shown_, not into bookmarks_, so the record stays valid while the list is
  // changed.
  remove_bookmark(bookmarks_, record_of(item));
  // A failure leaves the list changed for this run, and says so.
  const bool saved = app_._save_font_config(QStringLiteral("书签的删除"));
  // Deleting the item also takes it out of the table; the rows left keep their own places in
  // shown_.
  delete item;
  retitle();
  if (saved) app_.set_status(QStringLiteral("书签已删除"));
}

void BookmarksDialog::on_clear() {
  bookmarks_.clear();
  const bool saved = app_._save_font_config(QStringLiteral("书签的清空"));
  table->clear();
  retitle();
  if (saved) app_.set_status(QStringLiteral("书签已全部清空"));
}

// ---- The context menu ----

ReadingMenu::ReadingMenu(ReaderApp& app, ReadingPane& pane, QObject* parent)
    : QObject(parent), app_(app), pane_(pane), bookmarks_(app.loaded_settings().bookmarks) {
  ReadOnlyTextView* view = pane_.text();
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is the viewport's: the view is a scroll area.
  connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
    app_.guarded("右键菜单", [&] { _on_read_menu(view->viewport()->mapToGlobal(pos)); });
  });
}

QMenu* ReadingMenu::build_menu(QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("read_menu"));
  // Looked up once, as the menu is built; the commands fetch the selection again when they run.
  const bool selected = !selected_text().isEmpty();
  ReaderApp* app = &app_;
  const auto add = [this, menu, app](const QString& text, const char* what, std::function<void()> command) {
    QAction* action = menu->addAction(text);
    // Queued, the command may run after the menu and its actions are gone, so the lambda holds
    // copies and no pointer to either. what is kept as a bare pointer and must therefore be a
    // string literal or live as long.
    connect(action, &QAction::triggered, this, [app, what, command] { app->guarded(what, command); },
            Qt::QueuedConnection);
    return action;
  };
  add(QStringLiteral("复制当前选中文字"), "复制", [this] { _copy_selection(); })->setEnabled(selected);
  menu->addSeparator();
  add(QStringLiteral("到【Zentoria数据库】检索当前文字"), "检索", [this] { _search_selected_on_website(); })
      ->setEnabled(selected);
  menu->addSeparator();
  add(QStringLiteral("添加书签（当前行）"), "添加书签", [this] { _add_bookmark(); });
  add(QStringLiteral("书签列表…"), "书签列表", [this] { _show_bookmarks(); });
  return menu;
}

void ReadingMenu::_on_read_menu(const QPoint& global_pos) {
  QMenu* menu = build_menu(pane_.text());
  // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
  // closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(global_pos);
}

QString ReadingMenu::selected_text() const {
  const ReadOnlyTextView* view = pane_.text();
  const QTextCursor cursor = view->textCursor();
  if (!cursor.hasSelection()) return QString();
  // As stored: a long line shown in pieces is copied whole.
  return view->stored_text(cursor.selectionStart(), cursor.selectionEnd());
}

void ReadingMenu::_copy_selection() {
  const QString text = selected_text();
  if (text.isEmpty() || !to_clipboard(text)) return;
  app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("复制成功"),
                         QStringLiteral("复制成功"));
}

// The copy comes before the browser opens, because the text reaches the page only by the reader's
// paste; lookup_address() takes nothing from the selection.
void ReadingMenu::_search_selected_on_website() {
  const QString text = selected_text();
  if (!text.isEmpty()) to_clipboard(text);
  app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("提示"),
                         QStringLiteral("已复制所选文字，请到网站粘贴检索"));
  QDesktopServices::openUrl(lookup_address());
}

void ReadingMenu::_add_bookmark() {
  if (!pane_.current_fid()) {
    app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("书签"),
                           QStringLiteral("请先打开一本书再添加书签。"));
    return;
  }
  const int64_t fid = *pane_.current_fid();
  // The line shown first, where the reader reads: a display line that
  // continues a wrapped line names the line it belongs to.
  const QTextBlock block = pane_.text()->cursorForPosition(QPoint(0, 0)).block();
  if (!block.isValid()) return;
  // The stored line, also when the corner shows a later piece of it.
  const int64_t line_no = pane_.line_of_block(block.blockNumber());
  // From the whole stored line, not from the piece on screen, so the preview starts where the line
  // does.
  const QString preview = bookmark_preview(pane_.line_text(line_no));
  const std::optional<std::string> name = book_name(get_conn(app_.db_path()), fid);
  const Bookmark b{fid, name ? QString::fromStdString(*name) : QStringLiteral("未知"), line_no, preview};
  add_bookmark(bookmarks_, b);
  // A failure leaves the bookmark for this run, and says that it was not
  // stored instead of "已添加书签".
  if (!app_._save_font_config(QStringLiteral("书签「%1 第 %2 行」").arg(b.name).arg(line_no + 1))) return;
  app_.set_status(QStringLiteral("已添加书签：%1 第 %2 行").arg(b.name).arg(line_no + 1));
}

void ReadingMenu::_show_bookmarks() {
  BookmarksDialog dialog(app_, bookmarks_, &app_);
  if (dialog.exec() != QDialog::Accepted || !dialog.target()) return;
  _goto_bookmark(*dialog.target());
}

void ReadingMenu::_goto_bookmark(const Bookmark& b) {
  // An equal id is not enough, since ids are reused: the name must match as well. With no book
  // open, current_fid() holds nothing and differs from every id, so the book is opened.
  if (pane_.current_fid() != b.fid || pane_.shown_name() != b.name) {
    if (!pane_.open_verified(b.fid, b.name)) {
      app_.set_status(QStringLiteral("「%1」已不在书库中，无法跳转到这个书签").arg(b.name));
      return;
    }
  }
  // By now the pane shows the bookmark's book, either already or through open_verified; a line
  // marked earlier would land in the wrong book.
  pane_.mark_line(b.line_no);
  app_.set_status(QStringLiteral("书签：%1 第 %2 行").arg(b.name).arg(b.line_no + 1));
}

}  // namespace quillora::app
