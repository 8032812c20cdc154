// The tab "搜书" and the export of one book: the title search through the
// variant map with its table, opening a found book, the three ways to
// export a book, the file's bytes, and exports that fail.

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include <thread>

#include "panels/book_search.h"
#include "file_limit.h"
#include "panels/library_panel.h"
#include "panels/reading_pane.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Names whose order by code point differs from their order by UTF-16 unit:
// ～ (U+FF5E) comes before 𠀀 (U+20000), whose first unit is D840.
QList<SeedBook> library() {
  return {{QStringLiteral("经部"), QStringLiteral("國學.txt"), "國學\n"},
          {QString(), QStringLiteral("国学𠀀.txt"), "一\n"},
          {QStringLiteral("子部/杂家"), QStringLiteral("国学～.txt"), "二\n"},
          {QString(), QStringLiteral("𠀀国学.txt"), "三\n"},
          {QString(), QStringLiteral("国学概论.txt"), "甲\n乙𠀀\n丙"},
          {QString(), QStringLiteral("雜記.txt"), "四\n"}};
}

QStringList column(QTreeWidget* t, int c) {
  QStringList out;
  for (int i = 0; i < t->topLevelItemCount(); ++i) out << t->topLevelItem(i)->text(c);
  return out;
}

// Types a query into the tab, presses Return and waits for the table.
void search_titles(ReaderApp& app, const QString& query) {
  BookSearchTab* tab = app.book_search;
  tab->book_res_tree->clear();
  tab->ent_book_query->setText(query);
  QTest::keyClick(tab->ent_book_query, Qt::Key_Return);
  QTRY_VERIFY_WITH_TIMEOUT(app.status->text().startsWith(QStringLiteral("搜书「")), 20000);
}

const QByteArray THREE_LINES = "\xEF\xBB\xBF甲\r\n乙𠀀\r\n丙\r\n";

}  // namespace

class BookSearchTest : public QObject {
  Q_OBJECT

 private slots:
  void title_search_through_the_map() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start_shown();
    settle(app);
    QTreeWidget* table = app.book_search->book_res_tree;
    QCOMPARE(table->accessibleName(), QStringLiteral("搜书结果"));

    // Blanks inside the query go, the map joins 国 and 國, 学 and 學.
    search_titles(app, QStringLiteral(" 国\u3000学 "));
    QCOMPARE(app.status->text(), QStringLiteral("搜书「国\u3000学」命中 5 本"));
    QCOMPARE(app.left_notebook->currentIndex(), 1);
    QCOMPARE(column(table, 1), (QStringList{QStringLiteral("国学概论.txt"), QStringLiteral("国学～.txt"),
                                            QStringLiteral("国学𠀀.txt"), QStringLiteral("國學.txt"),
                                            QStringLiteral("𠀀国学.txt")}));
    QCOMPARE(column(table, 0), (QStringList{QString(), QStringLiteral("子部/杂家"), QString(), QStringLiteral("经部"),
                                            QString()}));
    QCOMPARE(column(table, 2).front(), QStringLiteral("15B"));
    QCOMPARE(app.book_search->rows().size(), 5);
    QCOMPARE(app.book_search->rows().value(table->topLevelItem(3)).name, std::string("國學.txt"));
    QVERIFY(fx.dialogs->take().isEmpty());

    search_titles(app, QStringLiteral("𠀀"));
    QCOMPARE(column(table, 1), (QStringList{QStringLiteral("国学𠀀.txt"), QStringLiteral("𠀀国学.txt")}));

    // Without a map the query is compared as typed, blanks and all.
    auto map = app.cmap;
    app.cmap.reset();
    search_titles(app, QStringLiteral("国 学"));
    QCOMPARE(table->topLevelItemCount(), 0);
    QVERIFY(app.book_search->rows().isEmpty());
    QCOMPARE(fx.dialogs->take(), QStringList{QStringLiteral(
                                     "information|检索无结果|当前检索无结果，请留意检索关键词是否正确，切换关键词后再重新检索！")});
    search_titles(app, QStringLiteral("國學"));
    QCOMPARE(column(table, 1), QStringList{QStringLiteral("國學.txt")});
    app.cmap = map;

    // Refused before any work starts.
    const QString status = app.status->text();
    app.book_search->ent_book_query->setText(QStringLiteral(" \u3000\t"));
    app.book_search->btn_search_book->click();
    app.jobs.set(JobState::Job::removal, true);
    app.book_search->ent_book_query->setText(QStringLiteral("国"));
    app.book_search->btn_search_book->click();
    app.jobs.set(JobState::Job::removal, false);
    QCOMPARE(fx.dialogs->take(), (QStringList{QStringLiteral("warning|提示|请输入要搜索的书名关键词"),
                                              QStringLiteral("information|搜书|正在压缩数据库，请稍候。")}));
    QCOMPARE(app.status->text(), status);
  }

  // The worker keeps the map it started with; an error of the title search
  // leaves a running content search alone.
  void the_worker_holds_its_own_map_and_reports_errors() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    auto q = std::make_shared<MsgQueue>();
    // The window lets go of its map while the worker runs: the worker still
    // searches through the map it was given (国学 finds 國學.txt too).
    std::shared_ptr<const quillora::CharMap> map = app.cmap;
    app.cmap.reset();
    std::thread([q, db = app.db_path(), map = std::move(map)] {
      BookSearchTab::_search_book_worker(q, db, "国学", map);
    }).join();
    std::optional<Message> m = q->try_take();
    const auto* done = m ? std::get_if<SearchBookDone>(&*m) : nullptr;
    QVERIFY(done != nullptr);
    QCOMPARE(done->query, std::string("国学"));
    QCOMPARE(done->rows.size(), size_t{5});

    // A library that cannot be opened: its folder is a file.
    write_file(fx.dir.filePath(QStringLiteral("blocker")), "x");
    const std::string nowhere = fx.dir.filePath(QStringLiteral("blocker/library.db")).toStdString();
    std::thread([q, nowhere] { BookSearchTab::_search_book_worker(q, nowhere, "国学", nullptr); }).join();
    m = q->try_take();
    const auto* error = m ? std::get_if<SearchError>(&*m) : nullptr;
    QVERIFY(error != nullptr);
    QVERIFY(error->from_titles);
    app.jobs.set(JobState::Job::content_search, true);
    app._handle_msg(*m);
    QVERIFY(app.jobs.running(JobState::Job::content_search));
    QCOMPARE(app.status->text(), QStringLiteral("检索出错"));
    const QStringList shown = fx.dialogs->take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.front().startsWith(QStringLiteral("error|检索错误|")), qPrintable(shown.front()));
  }

  void opening_a_found_book() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start_shown();
    settle(app);
    search_titles(app, QStringLiteral("概论"));
    QTreeWidget* table = app.book_search->book_res_tree;
    QTreeWidgetItem* item = table->topLevelItem(0);
    const int64_t fid = app.book_search->rows().value(item).id;
    const QPoint at = table->visualItemRect(item).center();
    QVERIFY(table->viewport()->rect().contains(at));
    // A double click is a press and release followed by a second press.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(fid));
    QCOMPARE(app.reading->shown_name(), QStringLiteral("国学概论.txt"));

    // The id now names another book: Return opens nothing.
    app.reading->clear();
    sql(fx.paths(), "UPDATE books SET name = '别的.txt' WHERE name = '国学概论.txt'");
    table->setFocus();
    table->setCurrentItem(item);
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(app.reading->current_fid(), std::nullopt);
    QCOMPARE(app.status->text(), QStringLiteral("「国学概论.txt」已不在书库中，无法打开"));
  }

  // Folder half the table, name a third, size the rest; a table narrower
  // than 240 pixels keeps the widths it had.
  void column_widths_follow_the_table() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    app.left_notebook->setCurrentIndex(1);
    QTreeWidget* table = app.book_search->book_res_tree;
    auto widths = [table] { return QList<int>{table->columnWidth(0), table->columnWidth(1), table->columnWidth(2)}; };
    table->setFixedWidth(520);
    QTRY_COMPARE(table->width(), 520);
    const int w = table->viewport()->width();
    QVERIFY(w >= 240);
    QTRY_COMPARE(widths(), (QList<int>{w / 2, w / 3, w - w / 2 - w / 3}));
    const QList<int> kept = widths();
    table->setFixedWidth(200);
    QTRY_COMPARE(table->width(), 200);
    QVERIFY(table->viewport()->width() < 240);
    QCOMPARE(widths(), kept);
  }

  void proposed_file_names_data() {
    QTest::addColumn<QString>("book");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("plain") << "史记.txt" << "史记.txt";
    QTest::newRow("forbidden characters") << "a:b?c.txt" << "a_b_c.txt";
    QTest::newRow("every forbidden one") << "\\/:*?\"<>|.txt" << "_________.txt";
    QTest::newRow("upper-case extension") << "x.TXT" << "x.TXT";
    QTest::newRow("mixed-case extension") << "y.tXt" << "y.tXt";
    QTest::newRow("other extension") << "notes.md" << "notes.md.txt";
    QTest::newRow("above U+FFFF") << "𠀀*.txt" << "𠀀_.txt";
  }
  void proposed_file_names() {
    QFETCH(QString, book);
    QFETCH(QString, proposed);
    QCOMPARE(_export_file_name(book), proposed);
  }

  // From the toolbar with the library tab, the tree's menu, the title
  // table's menu, and the book being read: always the same bytes, byte-order
  // mark first and CR LF after every line, the last one too.
  void export_from_every_place() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start_shown();
    settle(app);
    QTRY_VERIFY(!app.library_panel->filling());
    ScriptedDialogs& d = *fx.dialogs;
    const QString out = fx.dir.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(out));
    const QString name = QStringLiteral("国学概论.txt");
    const QString done = QStringLiteral("information|导出成功|已成功导出《国学概论.txt》共 3 行。");

    // Toolbar, with the book selected in the library tree.
    QTreeWidget* tree = app.library_panel->tree();
    QTreeWidgetItem* node =
        app.library_panel->node(QString::number(sql(fx.paths(), "SELECT id FROM books WHERE name = '国学概论.txt'")));
    QVERIFY(node != nullptr);
    tree->setCurrentItem(node);
    d.path_answers << out + QStringLiteral("/a.txt");
    app.btn_export_book->click();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出当前书籍|国学概论.txt"), done}));
    QCOMPARE(read_file(out + QStringLiteral("/a.txt")), THREE_LINES);
    QCOMPARE(app.status->text(), QStringLiteral("已导出《国学概论.txt》共 3 行 → %1/a.txt").arg(out));

    // The tree's menu over the book.
    d.path_answers << out + QStringLiteral("/b.txt");
    std::unique_ptr<QMenu> menu(app.library_panel->_book_tree_menu_at(tree->visualItemRect(node).center()));
    menu->actions().front()->trigger();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出当前书籍|国学概论.txt"), done}));
    QCOMPARE(read_file(out + QStringLiteral("/b.txt")), THREE_LINES);

    // The title table's menu; over no row there is none.
    search_titles(app, QStringLiteral("概论"));
    QTreeWidget* table = app.book_search->book_res_tree;
    QVERIFY(app.book_search->_book_res_menu_at(QPoint(5, table->viewport()->height() - 2)) == nullptr);
    d.path_answers << out + QStringLiteral("/c.txt");
    menu.reset(app.book_search->_book_res_menu_at(table->visualItemRect(table->topLevelItem(0)).center()));
    QCOMPARE(menu->actions().size(), 1);
    QCOMPARE(menu->actions().front()->text(), QStringLiteral("导出当前书籍…"));
    menu->actions().front()->trigger();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出当前书籍|国学概论.txt"), done}));
    QCOMPARE(read_file(out + QStringLiteral("/c.txt")), THREE_LINES);

    // A folder selected in the library tab: the book being read, or none.
    app.left_notebook->setCurrentIndex(0);
    tree->setCurrentItem(app.library_panel->node(QStringLiteral("dir:经部")));
    app.btn_export_book->click();
    QCOMPARE(d.take(), QStringList{QStringLiteral(
                           "information|导出|请先在书库或搜书结果中选中一本书（或打开一本书后导出）。")});
    app.reading->open_selected_book(app.book_search->rows().value(table->topLevelItem(0)).id);
    d.path_answers << QString();  // cancelled: nothing written, nothing said
    app.btn_export_book->click();
    QCOMPARE(d.take(), QStringList{QStringLiteral("save_file|导出当前书籍|国学概论.txt")});

    // The table lists a book removed since, or whose id names another book.
    app.left_notebook->setCurrentIndex(1);
    table->setCurrentItem(table->topLevelItem(0));
    sql(fx.paths(), "UPDATE books SET name = '别的.txt' WHERE name = '国学概论.txt'");
    app.btn_export_book->click();
    sql(fx.paths(), "DELETE FROM books WHERE name = '别的.txt'");
    app._export_book(app.book_search->rows().value(table->topLevelItem(0)).id);
    const QString gone = QStringLiteral("information|导出|书籍信息不存在，请重新选择。");
    QCOMPARE(d.take(), (QStringList{gone, gone}));
  }

  // Exporting over the book's own source file replaces it whole; a target
  // that cannot be written leaves what was there and says why.
  void exports_replace_only_when_written() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const int64_t fid = sql(fx.paths(), "SELECT id FROM books WHERE name = '国学概论.txt'");
    const QString source = fx.paths().data_dir + QStringLiteral("/src/4/国学概论.txt");  // where seed_library put it
    d.path_answers << source;
    app._export_book(fid);
    QCOMPARE(read_file(source), THREE_LINES);
    d.take();

    // The full disk: the old file stays as it was, no temporary file is left.
    const QString target = fx.dir.filePath(QStringLiteral("old.txt"));
    write_file(target, "old\n");
    d.path_answers << target;
    {
      SKIP_WITHOUT_FILE_LIMIT();
      FileSizeLimit full(8);
      app._export_book(fid);
    }
    QStringList shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(QStringLiteral("error|导出失败|无法写入文件：\n")), qPrintable(shown[1]));
    QVERIFY(shown[1].size() > QStringLiteral("error|导出失败|无法写入文件：\n").size());
    QCOMPARE(read_file(target), QByteArray("old\n"));
    QCOMPARE(QDir(fx.dir.path()).entryList({QStringLiteral("old.txt*")}, QDir::Files), QStringList{QStringLiteral("old.txt")});

    // A folder that is a file: nothing can be created there.
    d.path_answers << target + QStringLiteral("/x.txt");
    app._export_book(fid);
    shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(QStringLiteral("error|导出失败|无法写入文件：\n")), qPrintable(shown[1]));
    QCOMPARE(read_file(target), QByteArray("old\n"));

    // A name with the characters Windows forbids, chosen as it stands.
    const QString odd = fx.dir.filePath(QStringLiteral("a:b?c*\"<>|.txt"));
    d.path_answers << odd;
    app._export_book(fid);
    QCOMPARE(d.take().size(), 2);
    QCOMPARE(read_file(odd), THREE_LINES);
  }
};

QUILLORA_APP_TEST_MAIN(BookSearchTest)
#include "book_search_test.moc"
