// The library tree: its nodes, their order and expansion, the batches that
// fill it, the context menu and the folders made by hand; and the rules of
// the numbers the window shows.

#include <QLabel>
#include <QMenu>
#include <QTreeWidget>

#include "display_numbers.h"
#include "panels/library_panel.h"
#include "quillora/library.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// The tree as text: one line per node in display order, indented by depth,
// "+" before a collapsed folder with children and "-" before an expanded one.
QStringList tree_lines(QTreeWidget* tree) {
  QStringList out;
  // The lambda takes itself as its first parameter because a lambda has no name to call itself by;
  // visit(visit, ...) starts the recursion. Children are appended in index order directly after
  // their parent, so the list reads as the tree would if every folder were open.
  auto visit = [&](auto&& self, QTreeWidgetItem* item, int depth) -> void {
    for (int k = 0; k < item->childCount(); ++k) {
      QTreeWidgetItem* c = item->child(k);
      // Only an item with children gets a mark, so an empty folder prints like a book: "空" inside
      // z comes out as two spaces and its name.
      QString mark = c->childCount() == 0 ? QString() : (c->isExpanded() ? QStringLiteral("- ") : QStringLiteral("+ "));
      out << QString(depth * 2, QLatin1Char(' ')) + mark + c->text(0);
      self(self, c, depth + 1);
    }
  };
  visit(visit, tree->invisibleRootItem(), 0);
  return out;
}

// Counts leaves whose id in Qt::UserRole lacks the "dir:" prefix. Checking for children alone
// would count an empty folder as a book.
int count_books(QTreeWidget* tree) {
  int n = 0;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) n += (*it)->childCount() == 0 && !(*it)->data(0, Qt::UserRole).toString().startsWith(QStringLiteral("dir:")) ? 1 : 0;
  return n;
}

}  // namespace

// Each test that needs a window seeds its own library through AppFixture before starting it, so no
// test depends on what another left behind. The pure number and ordering helpers are tested
// without a window.
class LibraryTest : public QObject {
  Q_OBJECT

 private slots:
  void size_texts_data() {
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64{0} << "0B";
    QTest::newRow("999") << qint64{999} << "999B";
    QTest::newRow("1023") << qint64{1023} << "1023B";
    QTest::newRow("1024") << qint64{1024} << "1KB";
    // 1536 / 1024 is 1.5 and 2560 / 1024 is 2.5, both exact ties, and both go to the even
    // neighbour 2. Rounding half up would give 3KB for the second.
    QTest::newRow("1536 half up to even") << qint64{1536} << "2KB";
    QTest::newRow("2560 half down to even") << qint64{2560} << "2KB";
    // The unit is chosen from the byte count before rounding: 1048575 is below 1048576, so it
    // stays in KB although 1023.999 rounds to 1024.
    QTest::newRow("just under 1 MiB") << qint64{1048575} << "1024KB";
    QTest::newRow("1 MiB") << qint64{1048576} << "1.0MB";
    QTest::newRow("1.5 MiB") << qint64{1572864} << "1.5MB";
    // 1.25 and 1.75 are exact in binary, so they are true ties at one decimal: 1.25 goes down to
    // 1.2 and 1.75 up to 1.8, the even digit each time.
    QTest::newRow("1.25 MiB tie to even") << qint64{1310720} << "1.2MB";
    QTest::newRow("1.75 MiB tie to even") << qint64{1835008} << "1.8MB";
    // Even the largest value stays in MB; there is no step to a bigger unit.
    QTest::newRow("huge") << qint64{INT64_MAX} << "8796093022208.0MB";
  }
  void size_texts() {
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(fmt_size(bytes), text);
  }

  void numbers_shown() {
    QCOMPARE(round_half_even(0.5), 0);
    QCOMPARE(round_half_even(1.5), 2);
    QCOMPARE(round_half_even(2.5), 2);
    QCOMPARE(round_half_even(7.95), 8);
    QCOMPARE(round_half_even(percent_of(1248, 15694)), 8);
    // A total of zero counts as complete rather than dividing by zero.
    QCOMPARE(percent_of(3, 0), 100.0);
    QCOMPARE(group_digits(0), QStringLiteral("0"));
    QCOMPARE(group_digits(999), QStringLiteral("999"));
    QCOMPARE(group_digits(1000), QStringLiteral("1,000"));
    QCOMPARE(group_digits(15694), QStringLiteral("15,694"));
    QCOMPARE(group_digits(-1234567), QStringLiteral("-1,234,567"));
    // The magnitude of INT64_MIN does not fit in int64_t, so a grouping that simply negated its
    // argument would overflow here.
    QCOMPARE(group_digits(INT64_MIN), QStringLiteral("-9,223,372,036,854,775,808"));
  }

  void code_point_order() {
    // U+20000 is stored as the surrogates D840 DC00, while "！" is the single unit FF01. Comparing
    // units puts the astral character first (D840 < FF01); comparing code points puts it last
    // (20000 > FF01).
    const QString astral = QString::fromUcs4(U"\U00020000");
    QVERIFY(astral < QStringLiteral("！"));  // what UTF-16 order says
    QVERIFY(codepoint_less(QStringLiteral("！"), astral));
    QVERIFY(!codepoint_less(astral, QStringLiteral("！")));
    QVERIFY(codepoint_less(QStringLiteral("a"), QStringLiteral("ab")));
    QVERIFY(codepoint_less(QStringLiteral("書"), QStringLiteral("詩")));
    // Equal strings must not compare as less, or the function could not serve as a sort's
    // ordering.
    QVERIFY(!codepoint_less(QStringLiteral("詩"), QStringLiteral("詩")));
  }

  // Folders made by hand come first in path order, then the books in
  // (folder, name) order, each creating its missing folders; top-level
  // folders are expanded, deeper ones collapsed.
  void tree_nodes_order_and_expansion() {
    AppFixture fx;
    QDir().mkpath(fx.dir.path());
    // The books are seeded out of display order, so the expected tree cannot come from insertion
    // order alone.
    seed_library(fx.paths(), {{QStringLiteral("a/b"), QStringLiteral("乙.txt"), "乙\n"},
                              {QString(), QStringLiteral("甲.txt"), "甲\n"},
                              {QStringLiteral("c"), QStringLiteral("丙.txt"), "丙\n"},
                              {QStringLiteral("a/b"), QStringLiteral("丁.txt"), "丁\n"}});
    {
      quillora::Connection& c = quillora::get_conn(fx.paths().db_path.toStdString());
      // "z/空" is made without its parent z, which the tree must supply. "c" is also the folder of
      // a book, so it has to appear once, in the place of a handmade folder, with that book
      // inside.
      quillora::create_dir(c, "z/空");
      quillora::create_dir(c, "c");
      quillora::close_thread_conn(fx.paths().db_path.toStdString());
    }
    ReaderApp& app = fx.start();
    QTreeWidget* tree = app.library_panel->tree();
    // 甲 has the empty folder and so precedes the books of a/b; folder a appears only when its
    // first book is reached. Within a/b, 丁 (U+4E01) sorts before 乙 (U+4E59).
    QCOMPARE(tree_lines(tree), (QStringList{QStringLiteral("- c"), QStringLiteral("  丙.txt"), QStringLiteral("- z"),
                                            QStringLiteral("  空"), QStringLiteral("甲.txt"), QStringLiteral("- a"),
                                            QStringLiteral("  + b"), QStringLiteral("    丁.txt"),
                                            QStringLiteral("    乙.txt")}));
    QVERIFY(app.library_panel->node(QStringLiteral("dir:c"))->isExpanded());
    QCOMPARE(app.status->text(), QStringLiteral("书库 4 本，就绪"));
    QCOMPARE(tree->accessibleName(), QStringLiteral("书库"));
    // Backslashes become slashes and the outer separators are dropped, so this spelling finds the
    // same id as "a/b".
    QCOMPARE(app.library_panel->_ensure_dir_node(QStringLiteral("\\a\\b/")), QStringLiteral("dir:a/b"));
    // Folder a holds no book directly; both ids come from a/b, so the collection goes through all
    // levels. An empty id stands for the whole tree.
    QCOMPARE(app.library_panel->_collect_book_ids(QStringLiteral("dir:a")).size(), size_t{2});
    QCOMPARE(app.library_panel->_collect_book_ids(QString()).size(), size_t{4});
    QVERIFY(fx.dialogs->take().isEmpty());
  }

  // 1,000 books arrive in batches of 400, 400 and 200, the first inside the
  // refresh; a second refresh abandons the batches of the first.
  void tree_fills_in_batches() {
    AppFixture fx;
    QList<SeedBook> books;
    for (int i = 0; i < 1000; ++i) books.append({QStringLiteral("f%1").arg(i % 7), QStringLiteral("b%1.txt").arg(i, 4, 10, QLatin1Char('0')), QByteArray::number(i) + "\n"});
    seed_library(fx.paths(), books);
    ReaderApp& app = fx.start();
    QTreeWidget* tree = app.library_panel->tree();
    // The start-up fill must finish first, or its batches would blur the counts below.
    QTRY_COMPARE(count_books(tree), 1000);

    LibraryPanel* panel = app.library_panel;
    // From here to the QTRY_VERIFY no event loop runs, so no timer can add a batch and the counts
    // in between are exact.
    panel->refresh_books();
    QCOMPARE(count_books(tree), 400);
    // The status already gives the total of the library while only 400 nodes exist.
    QCOMPARE(app.status->text(), QStringLiteral("书库 1000 本，就绪"));
    const int first = panel->generation();
    panel->_fill_books_batch(first);  // what the first zero-delay timer runs
    QCOMPARE(count_books(tree), 800);
    panel->refresh_books();  // abandons the rest of the first fill
    QCOMPARE(count_books(tree), 400);
    // The generation is now out of date, so this call must add nothing; otherwise the count would
    // reach 800 with books from the abandoned fill.
    panel->_fill_books_batch(first);
    QCOMPARE(count_books(tree), 400);
    QTRY_VERIFY(!panel->filling());
    // Gives timers left over from the abandoned fill a chance to fire; a count still at 1000 shows
    // that they added no duplicates.
    QTest::qWait(50);
    QCOMPARE(count_books(tree), 1000);
    QCOMPARE(panel->_collect_book_ids(QString()).size(), size_t{1000});
  }

  void context_menu_entries() {
    AppFixture fx;
    seed_library(fx.paths(), {{QStringLiteral("经/易"), QStringLiteral("周易.txt"), "乾\n"},
                              {QString(), QStringLiteral("論語.txt"), "學而\n"}});
    ReaderApp& app = fx.start_shown();
    LibraryPanel* panel = app.library_panel;
    QTreeWidget* tree = panel->tree();
    // An item inside a collapsed folder has no visible rectangle, so pos_of needs everything
    // expanded.
    tree->expandAll();
    // Lists the entries with "|" for a separator, then deletes the menu, which belongs to the
    // caller.
    auto entries = [](QMenu* m) {
      QStringList out;
      for (QAction* a : m->actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
      delete m;
      return out;
    };
    auto pos_of = [&](const QString& id) { return tree->visualItemRect(panel->node(id)).center(); };

    // A point just above the bottom of the viewport lies below the few items, so this is the menu
    // of the empty area.
    QCOMPARE(entries(panel->_book_tree_menu_at(QPoint(5, tree->viewport()->height() - 3))),
             QStringList{QStringLiteral("建立新目录…")});
    QCOMPARE(entries(panel->_book_tree_menu_at(pos_of(QStringLiteral("dir:经/易")))),
             (QStringList{QStringLiteral("在当前目录下建立新目录…"), QStringLiteral("|"),
                          QStringLiteral("导入 TXT 文件到「易」"), QStringLiteral("导入文件夹到「易」")}));
    // With everything selected, opening the menu on a book must narrow the selection to that book.
    tree->selectAll();
    const QString book = QString::number(panel->_collect_book_ids(QStringLiteral("dir:经/易")).front());
    QCOMPARE(entries(panel->_book_tree_menu_at(pos_of(book))), QStringList{QStringLiteral("导出当前书籍…")});
    QCOMPARE(tree->selectedItems(), QList<QTreeWidgetItem*>{panel->node(book)});
    QCOMPARE(panel->selected_book(), std::optional<int64_t>(book.toLongLong()));

    // The folder entries import into that folder.
    QSignalSpy into(panel, &LibraryPanel::import_files_to);
    QMenu* menu = panel->_book_tree_menu_at(pos_of(QStringLiteral("dir:经/易")));
    // Index 2 is the import of TXT files: the new-folder entry and the separator come before it.
    menu->actions()[2]->trigger();
    delete menu;
    QCOMPARE(into.count(), 1);
    QCOMPARE(into[0][0].toString(), QStringLiteral("经/易"));

    // Delete asks for removal; Return on a book opens it.
    QSignalSpy removal(panel, &LibraryPanel::remove_requested);
    QSignalSpy opened(panel, &LibraryPanel::book_activated);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_Delete);
    QCOMPARE(removal.count(), 1);
    tree->setCurrentItem(panel->node(book));
    QTest::keyClick(tree, Qt::Key_Return);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened[0][0].toLongLong(), book.toLongLong());
    // The window answered the menu's import with its file dialog, and the
    // removal of the selection with its question (cancelled).
    const QStringList shown = fx.dialogs->take();
    // Exactly two boxes, in the order of the actions; opening the book with Return showed none.
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0], QStringLiteral("open_files|选择 TXT 文件（导入到：经/易）|文本文件 (*.txt);;所有文件 (*.*)"));
    QVERIFY2(shown[1].startsWith(QStringLiteral("dialog|移除|从书库移除选中的 1 本书？")), qPrintable(shown[1]));
    QVERIFY(!app.jobs.running(JobState::Job::removal));
  }

  void new_folder_dialog_data() {
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("boxes");  // after the question
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("created");  // the folder made, if any
    const QString ask_root = QStringLiteral("ask_text|建立新目录|请输入在「根目录」下新建的目录名：");
    // A null answer means the question was cancelled, unlike the blank answer in the next row. An
    // empty status means that the text stays as it was.
    QTest::newRow("cancelled") << QString() << QString() << QStringList{ask_root} << QString() << QString();
    QTest::newRow("blank") << QString() << QStringLiteral("  \t ")
                           << QStringList{ask_root, QStringLiteral("warning|建立新目录|目录名不能为空。")} << QString() << QString();
    QTest::newRow("slash") << QString() << QStringLiteral("a/b")
                           << QStringList{ask_root, QStringLiteral("warning|建立新目录|目录名不能包含 / 或 \\ 字符。")}
                           << QString() << QString();
    QTest::newRow("backslash") << QString() << QStringLiteral("a\\b")
                               << QStringList{ask_root, QStringLiteral("warning|建立新目录|目录名不能包含 / 或 \\ 字符。")}
                               << QString() << QString();
    // The answer is trimmed before the check, so " 易 " becomes 经/易, which exists because a book
    // lies in it.
    QTest::newRow("a book folder") << QStringLiteral("经") << QStringLiteral(" 易 ")
                                   << QStringList{QStringLiteral("ask_text|建立新目录|请输入在「经」下新建的目录名："),
                                                  QStringLiteral("warning|建立新目录|目录「经/易」已存在。")}
                                   << QString() << QString();
    // 经 is in the tree only as the parent of 经/易 and no book lies directly in it, so it is not
    // taken as existing and gets recorded.
    QTest::newRow("an ancestor of a book folder") << QString() << QStringLiteral("经") << QStringList{ask_root}
                                                  << QStringLiteral("已建立目录「经」") << QStringLiteral("经");
    QTest::newRow("new, trimmed") << QStringLiteral("经") << QStringLiteral("  史 ")
                                  << QStringList{QStringLiteral("ask_text|建立新目录|请输入在「经」下新建的目录名：")}
                                  << QStringLiteral("已建立目录「经/史」") << QStringLiteral("经/史");
  }
  void new_folder_dialog() {
    QFETCH(QString, parent);
    QFETCH(QString, answer);
    QFETCH(QStringList, boxes);
    QFETCH(QString, status);
    QFETCH(QString, created);
    AppFixture fx;
    seed_library(fx.paths(), {{QStringLiteral("经/易"), QStringLiteral("周易.txt"), "乾\n"}});
    ReaderApp& app = fx.start();
    // Tests for null, not empty, so that only the cancelled row leaves the script without an
    // answer.
    if (!answer.isNull()) fx.dialogs->text_answers.append(answer);
    const QString before = app.status->text();
    app.library_panel->_on_new_dir(parent);
    QCOMPARE(fx.dialogs->take(), boxes);
    QCOMPARE(app.status->text(), status.isEmpty() ? before : status);
    const auto dirs = quillora::list_dirs(quillora::get_conn(app.db_path()));
    // The list holds only folders made by hand; 经/易, known from its book alone, must not appear in
    // it.
    QCOMPARE(dirs, created.isEmpty() ? std::vector<std::string>{} : std::vector<std::string>{created.toStdString()});
    if (!created.isEmpty()) {
      QVERIFY(app.library_panel->node(QStringLiteral("dir:") + created) != nullptr);
      // The parent has to be open, or the new folder would be hidden from the user who just made
      // it.
      if (!parent.isEmpty()) QVERIFY(app.library_panel->node(QStringLiteral("dir:") + parent)->isExpanded());
    }
  }

  // While a long write holds the library the folder is refused at once,
  // rather than the window waiting for the database.
  void new_folder_refused_while_a_long_write_runs() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    // Declared after the fixture, so the gate is released before the fixture is torn down.
    std::unique_lock<std::timed_mutex> held(app.work().writer_gate());
    fx.dialogs->text_answers.append(QStringLiteral("新"));
    app.library_panel->_on_new_dir(QString());
    // The name is asked for first; the refusal follows the answer, and the list below confirms
    // that nothing was recorded.
    QCOMPARE(fx.dialogs->take(),
             (QStringList{QStringLiteral("ask_text|建立新目录|请输入在「根目录」下新建的目录名："),
                          QStringLiteral("warning|建立新目录|书库正在写入（导入、删除或建立检索缓存），请稍候再建立目录。")}));
    QVERIFY(quillora::list_dirs(quillora::get_conn(app.db_path())).empty());
  }
};

QUILLORA_APP_TEST_MAIN(LibraryTest)
#include "library_test.moc"
