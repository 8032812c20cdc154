// Removing books and rebuilding them all, driven through the window with
// its dialogs answered: the mode dialog, removals of a folder quickly and
// with compaction (the tree, the database, the reading pane, the box), the
// refusals, a removal that fails part-way, a removal beside a search, and
// the rebuild under a new variant map with its refusals and failures.

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTreeWidget>

#include "panels/book_search.h"
#include "flows/import_flow.h"
#include "panels/library_panel.h"
#include "quillora/grams.h"
#include "quillora/library.h"
#include "widgets/read_only_text.h"
#include "panels/reading_pane.h"
#include "panels/results_list.h"
#include "flows/removal.h"
#include "panels/search_panel.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// About 15 KB of text: removing such a book frees pages that a compaction
// gives back.
QByteArray long_text(const char* line, int lines = 300) {
  QByteArray out;
  for (int k = 0; k < lines; ++k) out += QByteArray(line) + "第" + QByteArray::number(k) + "行\n";
  return out;
}

// A folder 诗 with three books (one a level deeper) and a book in the root.
QList<SeedBook> poems() {
  return {{QStringLiteral("诗"), QStringLiteral("关雎.txt"), long_text("關關雎鳩在河之洲窈窕淑女君子好逑")},
          {QStringLiteral("诗/风"), QStringLiteral("葛覃.txt"), long_text("葛之覃兮施于中谷維葉萋萋黃鳥于飛")},
          {QStringLiteral("诗"), QStringLiteral("卷耳.txt"), long_text("采采卷耳不盈頃筐嗟我懷人寘彼周行")},
          {QString(), QStringLiteral("論語.txt"), "學而時習之\n不亦說乎\n"}};
}

void select_nodes(ReaderApp& app, const QStringList& ids) {
  QTreeWidget* tree = app.library_panel->tree();
  tree->clearSelection();
  for (const QString& id : ids) {
    QTreeWidgetItem* item = app.library_panel->node(id);
    if (item == nullptr) qFatal("no node %s", qPrintable(id));
    item->setSelected(true);
    tree->setCurrentItem(item, 0, QItemSelectionModel::Select);
  }
}

// Logs the removal's messages with the status each left, a run of one
// kind as one line, and passes each on to its reaction.
void record_removal(ReaderApp& app, QStringList& log) {
  ReaderApp* a = &app;
  QStringList* lines = &log;
  RemovalFlow* r = app.removals;
  auto pass = [a, lines, r]<class M>(void (RemovalFlow::*react)(const M&)) {
    a->TEST_set_reaction<M>([a, lines, r, react](const M& m) {
      (r->*react)(m);
      const QString head = kind_name<M>();
      const QString line = head + QLatin1Char(' ') + a->status->text();
      if (lines->isEmpty() || !lines->back().startsWith(head + QLatin1Char(' ')) || head.endsWith(QLatin1String("phase"))) {
        *lines << line;
      } else {
        lines->back() = line;  // a run of progress keeps its last status
      }
    });
  };
  pass(&RemovalFlow::react_remove_progress);
  pass(&RemovalFlow::react_remove_phase);
  pass(&RemovalFlow::react_remove_done);
  pass(&RemovalFlow::react_remove_done_light);
  pass(&RemovalFlow::react_remove_error);
}

}  // namespace

class RemovalTest : public QObject {
  Q_OBJECT

 private slots:
  void mode_dialog() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app.setGeometry(100, 80, 1000, 700);
    {
      RemoveModeDialog dialog(app, 3);
      QCOMPARE(dialog.windowTitle(), QStringLiteral("移除"));
      const QSize size(static_cast<int>(500 * app._dpi_scale), static_cast<int>(230 * app._dpi_scale));
      QCOMPARE(dialog.size(), size);
      QCOMPARE(dialog.minimumSize(), size);
      QCOMPARE(dialog.maximumSize(), size);
      QCOMPARE(dialog.pos(), QPoint(100 + (1000 - size.width()) / 2, 80 + (700 - size.height()) / 3));
      QCOMPARE(RemoveModeDialog::place(QRect(0, 0, 499, 229), QSize(500, 230)), QPoint(-1, -1));  // rounded down
      QVERIFY(dialog.cancel_button->isDefault());  // Return as it opens removes nothing
      QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("remove_mode_details"))->palette().color(QPalette::WindowText),
               QColor(0x66, 0x66, 0x66));
    }
    struct Case {
      QString button;
      std::optional<QString> mode;
    };
    const QList<Case> cases{{QStringLiteral("仅快速删除"), QStringLiteral("light")},
                            {QStringLiteral("删除并压缩"), QStringLiteral("compact")},
                            {QStringLiteral("取消"), std::nullopt},
                            {QString(), std::nullopt}};  // the window closed
    for (const Case& c : cases) {
      fx.dialogs->button_answers.append(c.button);
      QCOMPARE(app.removals->_ask_remove_mode(12), c.mode);
    }
    const QString shown = QStringLiteral("dialog|移除|从书库移除选中的 12 本书？（不删除原文件）\n"
                                         "「仅快速删除」立即完成，释放的空间由后续导入自动复用；\n"
                                         "「删除并压缩」会重写整个数据库文件回收磁盘空间，\n"
                                         "书库较大时可能需要几分钟。\n[仅快速删除]\n[删除并压缩]\n[取消]");
    QCOMPARE(fx.dialogs->take(), QStringList(4, shown));
  }

  // A folder of three books removed through the Delete key, quickly or
  // with compaction; the pane shows one of them or the book that stays.
  void remove_a_folder_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("open_removed");
    QTest::newRow("quick, its book open") << QStringLiteral("仅快速删除") << true;
    QTest::newRow("compact, another book open") << QStringLiteral("删除并压缩") << false;
    QTest::newRow("compact, its book open") << QStringLiteral("删除并压缩") << true;
  }
  void remove_a_folder() {
    QFETCH(QString, button);
    QFETCH(bool, open_removed);
    const bool compact = button == QStringLiteral("删除并压缩");
    AppFixture fx;
    seed_library(fx.paths(), poems());
    // The compacted file reaches library.db at once only when its log is
    // long enough for the automatic checkpoint (1000 pages of 16 KiB): a
    // larger library than the books alone make.
    sql(fx.paths(), "INSERT INTO meta (key, value) VALUES ('test_padding', randomblob(20000000))");
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const qint64 size_before = QFileInfo(fx.paths().db_path).size();
    const int64_t open = open_removed ? 2 : 4;
    app.reading->open_selected_book(open);
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(open));
    QStringList log;
    record_removal(app, log);
    // Results and title rows of every book, to be kept only for the book
    // that stays.
    const char* names[] = {"关雎.txt", "葛覃.txt", "卷耳.txt", "論語.txt"};
    std::vector<quillora::SearchHit> hits;
    std::vector<BookRow> titles;
    for (int64_t fid = 1; fid <= 4; ++fid) {
      for (int64_t line = 0; line < 2; ++line) hits.push_back({fid, names[fid - 1], line, "甲乙", {{line, 0, 2}}, ""});
      titles.push_back({fid, names[fid - 1], "", "utf-8", 10});
    }
    app.results->_show_content_results(QStringLiteral("甲乙"), hits, 8, 0.1, QStringLiteral("phrase"));
    app.book_search->_show_book_results(QStringLiteral("书"), titles);
    d.take();

    select_nodes(app, {QStringLiteral("dir:诗")});
    d.button_answers.append(button);
    QTest::keyClick(app.library_panel->tree(), Qt::Key_Delete);
    QVERIFY(app.jobs.running(JobState::Job::removal));
    QCOMPARE(app.progress_label->text(), QStringLiteral("删除"));
    QVERIFY(app.progress_frame->isVisibleTo(&app));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::removal), 60000);

    QStringList expected{QStringLiteral("remove_progress 正在移除（3/3）…")};
    if (compact) {
      expected << QStringLiteral("remove_phase 正在压缩数据库回收空间（请稍候）…")
               << QStringLiteral("remove_phase 正在重建轻量索引（library_grams.db）…");
    }
    const QString saved_pattern = QStringLiteral("已移除 3 本书，数据库压缩完成（回收 ");
    const QStringList shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown[0].startsWith(QStringLiteral("dialog|移除|从书库移除选中的 3 本书？")));
    if (compact) {
      QVERIFY2(app.status->text().startsWith(saved_pattern), qPrintable(app.status->text()));
      const QString saved = app.status->text().mid(saved_pattern.size()).chopped(1);
      expected << QStringLiteral("remove_done ") + app.status->text();
      QCOMPARE(shown[1], QStringLiteral("information|移除完成|已从书库移除 3 本书。\n数据库已压缩，回收空间 %1。\n"
                                        "轻量索引（library_grams.db）已同步重建压缩。")
                             .arg(saved));
      QVERIFY(QFileInfo(fx.paths().db_path).size() < size_before);
    } else {
      expected << QStringLiteral("remove_done_light 已移除 3 本书（未压缩，空间将自动复用）");
      QCOMPARE(shown[1], QStringLiteral("information|移除完成|已从书库移除 3 本书。\n\n释放的空间会被后续导入自动复用。"));
    }
    QCOMPARE(log, expected);
    QVERIFY(!app.progress_frame->isVisibleTo(&app));

    QCOMPARE(indented_rows(app.library_panel->tree()), QStringList{QStringLiteral("論語.txt")});
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books WHERE id != 4"), 0);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM lines WHERE file_id != 4"), 0);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean WHERE file_id != 4"), 0);
    QVERIFY(quillora::gram_index_ready(quillora::get_conn(app.db_path())));
    if (open_removed) {
      QCOMPARE(app.reading->current_fid(), std::nullopt);
      QCOMPARE(app.reading->lbl_book->text(), QStringLiteral("（未打开）"));
    } else {
      QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(4));
    }
    // No view shows a removed book any more.
    QCOMPARE(app.results->rows().size(), size_t{2});
    for (const auto& [row, hit] : app.results->rows()) QCOMPARE(hit.fid, int64_t{4});
    QCOMPARE(app.results->held().hits.size(), size_t{2});
    QCOMPARE(app.results->held().total, int64_t{2});
    QCOMPARE(app.results->view()->document()->blockCount(), 2);
    QCOMPARE(app.book_search->book_res_tree->topLevelItemCount(), 1);
    QCOMPARE(app.book_search->book_res_tree->topLevelItem(0)->text(1), QStringLiteral("論語.txt"));
    QCOMPARE(app.book_search->rows().size(), 1);
    quillora::close_thread_conn(app.db_path());
  }

  // The final box of a compaction only when both sizes are known and the
  // file got smaller; a failed compaction after the removal.
  void compaction_outcomes_data() {
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<bool>("grams");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("box");
    const QString none;
    QTest::newRow("smaller") << qint64{3 << 20} << qint64{1 << 20} << true
                             << QStringLiteral("已移除 2 本书，数据库压缩完成（回收 2.0MB）")
                             << QStringLiteral("information|移除完成|已从书库移除 2 本书。\n数据库已压缩，回收空间 2.0MB。\n"
                                               "轻量索引（library_grams.db）已同步重建压缩。");
    QTest::newRow("smaller, no index") << qint64{5000} << qint64{2952} << false
                                       << QStringLiteral("已移除 2 本书，数据库压缩完成（回收 2KB）")
                                       << QStringLiteral("information|移除完成|已从书库移除 2 本书。\n数据库已压缩，回收空间 2KB。\n"
                                                         "轻量索引未重建（32 位大库限制或构建失败），轻量模式已回退普通检索。");
    QTest::newRow("not smaller") << qint64{4096} << qint64{4096} << true << QStringLiteral("已移除 2 本书") << none;
    QTest::newRow("larger") << qint64{4096} << qint64{8192} << true << QStringLiteral("已移除 2 本书") << none;
    QTest::newRow("size before unknown") << qint64{0} << qint64{4096} << true << QStringLiteral("已移除 2 本书") << none;
    QTest::newRow("size after unknown") << qint64{4096} << qint64{0} << true << QStringLiteral("已移除 2 本书") << none;
  }
  void compaction_outcomes() {
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    QFETCH(bool, grams);
    QFETCH(QString, status);
    QFETCH(QString, box);
    AppFixture fx;
    ReaderApp& app = fx.start();
    app.jobs.set(JobState::Job::removal, true);
    app._show_progress(QStringLiteral("删除"));
    app.removals->react_remove_done(RemoveDone{{7, 8}, before, after, grams});
    QVERIFY(!app.jobs.running(JobState::Job::removal));
    QCOMPARE(app.status->text(), status);
    QCOMPARE(fx.dialogs->take(), box.isEmpty() ? QStringList() : QStringList{box});
    QVERIFY(!app.progress_frame->isVisibleTo(&app));

    app.jobs.set(JobState::Job::removal, true);
    app.removals->react_remove_error(RemoveError{"数据库压缩失败（数据已删除，仅空间未回收）：disk full", 2, true});
    QVERIFY(!app.jobs.running(JobState::Job::removal));
    QCOMPARE(app.status->text(), QStringLiteral("移除完成（压缩失败）"));
    QCOMPARE(fx.dialogs->take(), QStringList{QStringLiteral("warning|移除|书籍已移除，但数据库压缩失败：\n"
                                                            "数据库压缩失败（数据已删除，仅空间未回收）：disk full")});
  }

  void refusals() {
    AppFixture fx;
    seed_library(fx.paths(), poems());
    sql(fx.paths(), "INSERT INTO dirs (path, name) VALUES ('空', '空'), ('空/更空', '更空')");
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const QString status = app.status->text();

    app.jobs.set(JobState::Job::removal, true);
    app.on_remove_book();
    app.jobs.set(JobState::Job::removal, false);
    app.left_notebook->setCurrentIndex(1);
    select_nodes(app, {QStringLiteral("4")});
    app.on_remove_book();
    app.left_notebook->setCurrentIndex(0);
    QCOMPARE(d.take(), (QStringList{QStringLiteral("information|移除|正在压缩数据库，请稍候再操作。"),
                                    QStringLiteral("information|提示|请在“书库”标签页中选择书籍进行移除。")}));

    // Nothing selected, or only folders without books: nothing happens.
    app.library_panel->tree()->clearSelection();
    app.on_remove_book();
    select_nodes(app, {QStringLiteral("dir:空"), QStringLiteral("dir:空/更空")});
    app.on_remove_book();
    QVERIFY(d.take().isEmpty());

    // Cancelled, or closed: nothing happens.
    select_nodes(app, {QStringLiteral("4"), QStringLiteral("dir:诗/风")});
    d.button_answers << QStringLiteral("取消") << QString();
    app.on_remove_book();
    app.on_remove_book();
    QCOMPARE(d.take().size(), 2);
    QVERIFY(!app.jobs.running(JobState::Job::removal));
    QCOMPARE(app.status->text(), status);

    // Compaction beside an import is refused; the quick removal is not.
    app.jobs.set(JobState::Job::import, true);
    d.button_answers << QStringLiteral("删除并压缩") << QStringLiteral("仅快速删除");
    app.on_remove_book();
    QVERIFY(!app.jobs.running(JobState::Job::removal));
    const QStringList refused = d.take();
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused[1], QStringLiteral("information|移除|有导入任务正在进行，暂不能压缩数据库。\n"
                                        "请在导入完成后再选「删除并压缩」，或选「仅快速删除」。"));
    app.on_remove_book();
    QVERIFY(app.jobs.running(JobState::Job::removal));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::removal), 30000);
    app.jobs.set(JobState::Job::import, false);
    QCOMPARE(d.take().back(), QStringLiteral("information|移除完成|已从书库移除 2 本书。\n\n释放的空间会被后续导入自动复用。"));
    QCOMPARE(indented_rows(app.library_panel->tree()),
             (QStringList{QStringLiteral("空"), QStringLiteral("  更空"), QStringLiteral("诗"), QStringLiteral("  关雎.txt"),
                          QStringLiteral("  卷耳.txt")}));

    // A second removal while one runs.
    select_nodes(app, {QStringLiteral("1")});
    d.button_answers << QStringLiteral("仅快速删除");
    app.on_remove_book();
    app.on_remove_book();
    QCOMPARE(d.take().back(), QStringLiteral("information|移除|正在压缩数据库，请稍候再操作。"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::removal), 30000);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books"), 1);
  }

  // The 53rd book cannot be deleted: the first 50 stay removed (committed),
  // the pane that showed one of them is emptied, the rest are untouched.
  void a_removal_that_fails_part_way() {
    AppFixture fx;
    QList<SeedBook> books;
    for (int k = 1; k <= 55; ++k) books.append({QStringLiteral("多"), QStringLiteral("b%1.txt").arg(k, 2, 10, QLatin1Char('0')), "書\n"});
    seed_library(fx.paths(), books);
    sql(fx.paths(), "CREATE TRIGGER keep_53 BEFORE DELETE ON books WHEN old.id = 53 "
                    "BEGIN SELECT RAISE(ABORT, '第 53 本不能删'); END");
    ReaderApp& app = fx.start();
    settle(app);
    app.reading->open_selected_book(7);
    select_nodes(app, {QStringLiteral("dir:多")});
    fx.dialogs->button_answers << QStringLiteral("删除并压缩");
    app.on_remove_book();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::removal), 30000);
    const QStringList shown = fx.dialogs->take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(QStringLiteral("warning|移除|移除书籍时出错：\n")), qPrintable(shown[1]));
    QVERIFY(shown[1].contains(QStringLiteral("第 53 本不能删")));
    QVERIFY(shown[1].endsWith(QStringLiteral("\n\n已移除 50 本书，其余书籍未改动。")));
    QCOMPARE(app.status->text(), QStringLiteral("移除出错（已移除 50 本书）"));
    QCOMPARE(app.reading->current_fid(), std::nullopt);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books"), 5);
    QCOMPARE(sql(fx.paths(), "SELECT MIN(id) FROM books"), 51);
    QCOMPARE(app.library_panel->tree()->topLevelItem(0)->childCount(), 5);
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
  }

  // A book removed while a search runs: whichever ends first, the list
  // shows none of the removed book's hits in the end.
  void removal_while_a_search_runs_data() {
    QTest::addColumn<QString>("button");
    QTest::newRow("quick") << QStringLiteral("仅快速删除");
    QTest::newRow("compact") << QStringLiteral("删除并压缩");
  }
  void removal_while_a_search_runs() {
    QFETCH(QString, button);
    AppFixture fx;
    seed_library(fx.paths(), poems());
    ReaderApp& app = fx.start();
    settle(app);
    app.search_panel->ent_content_query->setEditText(QStringLiteral("關關雎鳩"));
    app.search_panel->on_search_content();
    QVERIFY(app.jobs.running(JobState::Job::content_search));
    select_nodes(app, {QStringLiteral("1")});
    fx.dialogs->button_answers << button;
    app.on_remove_book();
    QVERIFY(app.jobs.running(JobState::Job::removal));
    QTRY_VERIFY_WITH_TIMEOUT(
        !app.jobs.running(JobState::Job::removal) && !app.jobs.running(JobState::Job::content_search), 60000);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books WHERE id = 1"), 0);
    // Every hit was in the removed book.
    QCOMPARE(app.results->rows().size(), size_t{0});
    QCOMPARE(app.results->held().hits.size(), size_t{0});
    QCOMPARE(app.results->held().total, int64_t{0});
    // A row of a book gone since opens nothing (the list as the search left
    // it, had nothing taken it out).
    app.results->TEST_rows()[0] = ResultRow{1, 0, {{0, 0, 4}}, "关雎.txt"};
    app.results->show_in_pane(0, 0);
    QCOMPARE(app.reading->current_fid(), std::nullopt);
    QCOMPARE(app.status->text(), QStringLiteral("「关雎.txt」已不在书库中，无法打开这条结果"));
  }

  // Under a new map (為 and 爲 made one) the rebuild empties the library
  // (the tree is filled again, the pane is emptied), imports every book
  // again, and the light mode's index and searches
  // follow the new map. A removal is refused while it runs.
  void rebuild_under_a_new_map() {
    AppFixture fx;
    fx.write_config(R"({"speed_mode": "light"})");
    seed_library(fx.paths(), {{QStringLiteral("经"), QStringLiteral("甲.txt"), "為學之道\n"},
                              {QStringLiteral("经"), QStringLiteral("乙.txt"), "爲學日益\n"},
                              {QString(), QStringLiteral("丙.txt"), "他山之石\n"}});
    sql(fx.paths(), "INSERT INTO dirs (path, name) VALUES ('空', '空')");
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    auto hits = [&](const QString& q) {
      app.search_panel->ent_content_query->setEditText(q);
      app.search_panel->on_search_content();
      if (!QTest::qWaitFor([&] { return !app.jobs.running(JobState::Job::content_search); }, 30000)) {
        qFatal("the search never ended");
      }
      d.take();
      return app.results->held().total;
    };
    QCOMPARE(hits(QStringLiteral("為學")), 1);

    d.path_answers << fx.dir.path() + QStringLiteral("/新表.txt");
    write_file(d.path_answers.back(), "國\t国\n學\t学\n為\t爲\n");
    d.yes_no_answers << true;  // replace the map in use
    app.imports->on_build_norm();
    QTRY_VERIFY_WITH_TIMEOUT(app.lbl_norm->text() == QStringLiteral("字组映射：3 组"), 30000);
    QCOMPARE(hits(QStringLiteral("為學")), 1);  // the stored texts still follow the old map
    d.take();
    app.reading->open_selected_book(2);

    QStringList at_cleared;
    ReaderApp* a = &app;
    QStringList* cleared = &at_cleared;
    // The tree is filled again from the library as it stands: the folders
    // made by hand, and the books the job may have imported meanwhile.
    app.TEST_set_reaction<RebuildCleared>([a, cleared](const RebuildCleared& m) {
      const int generation = a->library_panel->generation();
      a->imports->react_rebuild_cleared(m);
      *cleared << indented_rows(a->library_panel->tree()).mid(0, 1);
      *cleared << (a->library_panel->generation() > generation ? QStringLiteral("tree refreshed") : QStringLiteral("tree kept"));
      *cleared << (a->reading->current_fid() ? QStringLiteral("open") : QStringLiteral("pane empty"));
    });
    d.yes_no_answers << true;
    app.removals->on_rebuild_all();
    QVERIFY(app.jobs.running(JobState::Job::import));
    QVERIFY(app.imports->rebuilding());
    select_nodes(app, {QStringLiteral("3")});
    app.on_remove_book();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 60000);
    QCOMPARE(at_cleared, (QStringList{QStringLiteral("空"), QStringLiteral("tree refreshed"), QStringLiteral("pane empty")}));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("ask_yes_no|重建索引|将清空并重建 3 本书的位置索引（用于更换字表后生效），继续？"),
                                    QStringLiteral("information|移除|正在重建全部索引，请待重建完成后再移除。"),
                                    QStringLiteral("information|数据库全面建成|数据库全面建成：新导入 3 本。\n\n"
                                                   "library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。")}));
    QVERIFY(!app.imports->rebuilding());
    QCOMPARE(indented_rows(app.library_panel->tree()),
             (QStringList{QStringLiteral("空"), QStringLiteral("丙.txt"), QStringLiteral("经"), QStringLiteral("  乙.txt"),
                          QStringLiteral("  甲.txt")}));
    QCOMPARE(sql(fx.paths(), "SELECT MAX(id) FROM books"), 3);
    QVERIFY(quillora::gram_index_ready(quillora::get_conn(app.db_path())));
    quillora::close_thread_conn(app.db_path());
    QCOMPARE(hits(QStringLiteral("為學")), 2);  // 乙's 爲學 too, through the new group
  }

  // The rebuild's refusals, a library it cannot read, a job that cannot
  // empty the library, and a library without a variant map: nothing
  // stored changes, no import starts, the window stays usable.
  void rebuild_refusals_and_failures() {
    AppFixture fx;
    seed_library(fx.paths(), {{QStringLiteral("经"), QStringLiteral("甲.txt"), "為學之道\n"},
                              {QString(), QStringLiteral("丙.txt"), "他山之石\n"}});
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    app.reading->open_selected_book(1);
    auto unchanged = [&] {
      QVERIFY(!app.jobs.running(JobState::Job::import));
      QVERIFY(!app.imports->rebuilding());
      QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books"), 2);
      QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM lines"), 2);
      QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean"), 2);
      QVERIFY(quillora::gram_index_ready(quillora::get_conn(app.db_path())));
      quillora::close_thread_conn(app.db_path());
      QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(1));
      QCOMPARE(app.library_panel->tree()->topLevelItemCount(), 2);
    };

    app.jobs.set(JobState::Job::removal, true);
    app.removals->on_rebuild_all();
    app.jobs.set(JobState::Job::removal, false);
    app.jobs.set(JobState::Job::import, true);
    app.removals->on_rebuild_all();
    app.jobs.set(JobState::Job::import, false);
    d.yes_no_answers << false;
    app.removals->on_rebuild_all();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("information|重建|正在压缩数据库，请稍候。"),
                                    QStringLiteral("information|重建|有导入任务正在进行。"),
                                    QStringLiteral("ask_yes_no|重建索引|将清空并重建 2 本书的位置索引（用于更换字表后生效），继续？")}));
    unchanged();

    sql(fx.paths(), "ALTER TABLE books RENAME COLUMN path TO p");
    app.removals->on_rebuild_all();
    QStringList shown = d.take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("error|重建|读取书库失败，未做任何改动：\n")), qPrintable(shown[0]));
    sql(fx.paths(), "ALTER TABLE books RENAME COLUMN p TO path");
    unchanged();

    sql(fx.paths(), "CREATE TRIGGER keep_lines BEFORE DELETE ON lines BEGIN SELECT RAISE(ABORT, '行不能删'); END");
    d.yes_no_answers << true;
    app.removals->on_rebuild_all();
    QVERIFY(app.jobs.running(JobState::Job::import));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(QStringLiteral("error|重建|重建未能开始，书库与索引均未改动：\n")), qPrintable(shown[1]));
    QVERIFY(shown[1].contains(QStringLiteral("行不能删")));
    QCOMPARE(app.status->text(), QStringLiteral("重建未能开始，书库未改动"));
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
    unchanged();
    sql(fx.paths(), "DROP TRIGGER keep_lines");

    sql(fx.paths(), "DELETE FROM norm_map");
    app.imports->_load_norm_state();
    QVERIFY(app.cmap == nullptr);
    app.removals->on_rebuild_all();
    QCOMPARE(d.take(), QStringList{QStringLiteral("warning|缺少字组映射|请先生成字组映射。")});
    unchanged();
  }
};

QUILLORA_APP_TEST_MAIN(RemovalTest)
#include "removal_test.moc"
