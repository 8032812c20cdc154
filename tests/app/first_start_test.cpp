// The first start: a window over a library without a variant map and
// without books says so where the reader looks, offers the shipped table and
// a table of the reader's own, says how to fill the library, talks of no
// cache until there is one, and gives the query box the focus once the
// first books are in. Driven through the dialog seam.

#include <QAccessible>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "panels/first_start.h"
#include "flows/import_flow.h"
#include "quillora/charmap.h"
#include "quillora/library.h"
#include "panels/search_panel.h"
#include "flows/startup_tasks.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

const QString FILTER = QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)");
const QString NO_MAP_LABEL = QStringLiteral("字组映射：未生成（请点「使用内置字表」或「生成字组映射…」）");

// What the guide shows, in a form that compares whole.
QStringList visible_parts(ReaderApp& app) {
  QStringList out;
  FirstStartGuide* g = app.first_start;
  if (g->map_panel()->isVisibleTo(&app)) out << QStringLiteral("map");
  if (g->library_panel()->isVisibleTo(&app)) out << QStringLiteral("library");
  if (g->tree_hint()->isVisibleTo(&app)) out << QStringLiteral("tree");
  return out;
}

// Waits for the variant-map job's result box.
void wait_for_box(ScriptedDialogs& d) {
  QTRY_VERIFY_WITH_TIMEOUT(!d.shown.isEmpty() && d.shown.back().kind == QStringLiteral("message"), 30000);
}

}  // namespace

class FirstStartTest : public QObject {
  Q_OBJECT

 private slots:
  // A new library: the map panel, the empty-library panel and line; the
  // label names the buttons on the screen; no word of a cache.
  void a_new_library_says_what_to_do_first() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QCOMPARE(visible_parts(app), (QStringList{QStringLiteral("map"), QStringLiteral("library"), QStringLiteral("tree")}));
    QCOMPARE(app.lbl_norm->text(), NO_MAP_LABEL);
    QVERIFY(app.tasks->cache_win() == nullptr);
    QCOMPARE(app.status->text(), QStringLiteral("书库 0 本，就绪"));
    // The prewarm has ended and its message has been handled.
    QTRY_COMPARE_WITH_TIMEOUT(app.work().running(), 0, 30000);
    QTest::qWait(250);
    QCOMPARE(app.status->text(), QStringLiteral("书库 0 本，就绪"));
    QVERIFY(app.tasks->cache_win() == nullptr);

    // Named for screen readers, reachable by the keyboard.
    FirstStartGuide* g = app.first_start;
    for (QPushButton* b : {g->btn_builtin, g->btn_choose_table, g->btn_import_folder, g->btn_import_files}) {
      QVERIFY(!b->text().isEmpty());
      QVERIFY(!b->accessibleDescription().isEmpty());
      QVERIFY(b->focusPolicy() & Qt::TabFocus);
    }
    QCOMPARE(g->map_panel()->accessibleName(), QStringLiteral("尚未生成字组映射"));
    QCOMPARE(g->library_panel()->accessibleName(), QStringLiteral("书库为空"));
    QCOMPARE(g->btn_builtin->text(), QStringLiteral("使用内置字表"));
    // Right after the toolbar in the keyboard's order.
    auto next_tab_stop = [&](QWidget* w) {
      do {
        w = w->nextInFocusChain();
      } while (!((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(&app)));
      return w;
    };
    QCOMPARE(next_tab_stop(app.cmb_speed), g->btn_builtin);
    QCOMPARE(next_tab_stop(g->btn_builtin), g->btn_choose_table);
    QCOMPARE(g->btn_choose_table->text(), QStringLiteral("选择字表文件…"));
    // Switching the mode over an empty library does not promise a cache.
    app.tasks->_on_speed_change(QStringLiteral("全速"));
    QCOMPARE(app.status->text(), QStringLiteral("已切换为全速模式（缓存全部书，搜索最快，内存随书库自适应）"));
    QVERIFY(app.tasks->cache_win() == nullptr);
  }

  // 选择字表文件… opens the table dialog in the folder of the built-in
  // table; 使用内置字表 builds the map from that table with the usual
  // status and box, and the map panel goes; a missing table is said so.
  void the_map_panels_buttons() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    ScriptedDialogs& d = *fx.dialogs;
    const QString shipped = QDir(fx.dir.path()).filePath(QStringLiteral("程序/内置字表对照.txt"));
    app.imports->builtin_table = shipped;

    app.first_start->btn_choose_table->click();  // cancelled
    QCOMPARE(d.take(), QStringList{QStringLiteral("open_file|选择字表对照文件|") + FILTER});
    QCOMPARE(d.open_file_dirs, QStringList{QFileInfo(shipped).absolutePath()});
    QCOMPARE(visible_parts(app).first(), QStringLiteral("map"));

    app.first_start->btn_builtin->click();  // not there
    QCOMPARE(d.take(), QStringList{QStringLiteral("error|找不到内置字表|程序旁没有内置字表：\n") +
                                   QDir::toNativeSeparators(shipped) +
                                   QStringLiteral("\n请用「选择字表文件…」选择一个字表对照文件。")});
    QVERIFY(app.cmap == nullptr);

    QDir().mkpath(QFileInfo(shipped).absolutePath());
    write_file(shipped, "说明：这一行不算。\n國\t国囯\n學\t学\n");
    app.first_start->btn_builtin->click();
    QCOMPARE(app.status->text(), QStringLiteral("正在生成字组映射…"));
    wait_for_box(d);
    QCOMPARE(d.take(), QStringList{QStringLiteral("information|字组映射|已生成 2 组等价字组。\n"
                                                  "如书库中已有书籍，请执行「重建全部索引」使新映射生效。")});
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));
    QVERIFY(app.cmap != nullptr);
    QCOMPARE(visible_parts(app), (QStringList{QStringLiteral("library"), QStringLiteral("tree")}));

    // A table without groups is refused and the map in use stays, so the
    // panel stays away.
    write_file(shipped, "國\n");
    app.first_start->btn_builtin->click();
    wait_for_box(d);
    d.take();
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));
    QCOMPARE(visible_parts(app), (QStringList{QStringLiteral("library"), QStringLiteral("tree")}));
  }

  // The empty library's buttons run the imports; when the first books are
  // in, the hints go, the query box has the focus and the cache is spoken
  // of again.
  void the_first_import_leads_to_the_query_box() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    ScriptedDialogs& d = *fx.dialogs;
    app.activateWindow();

    // Without a map an import is refused before any folder dialog.
    app.first_start->btn_import_folder->click();
    QCOMPARE(d.take(), QStringList{QStringLiteral("warning|缺少字组映射|请先执行「生成字组映射…」导入字表对照，再进行书库导入。")});

    d.path_answers.append(write_table(fx.dir.path()));
    app.first_start->btn_choose_table->click();
    wait_for_box(d);
    d.take();

    app.first_start->btn_import_folder->click();  // cancelled
    QCOMPARE(d.take(), QStringList{QStringLiteral("choose_directory|选择包含 TXT 的文件夹（会递归导入子目录）|")});

    const QString book = fx.dir.path() + QStringLiteral("/论语.txt");
    write_file(book, "學而時習之\n");
    d.file_list_answers.append(QStringList{book});
    app.first_start->btn_import_files->click();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(d.take().first(), QStringLiteral("open_files|选择 TXT 文件|") + FILTER);
    QCOMPARE(visible_parts(app), QStringList{});
    // The window's focus widget (it takes the keyboard when the window is
    // active again, after the import's boxes).
    QComboBox* query = app.search_panel->ent_content_query;
    QTRY_VERIFY(app.focusWidget() == query || app.focusWidget() == query->lineEdit());
    QTRY_COMPARE_WITH_TIMEOUT(app.status->text(), QStringLiteral("数据缓存就绪，搜索按需加速"), 30000);
  }

  // A library with its map and books shows none of it, and the query box
  // has the keyboard as the window opens.
  void a_library_in_use_shows_nothing_of_it() {
    AppFixture fx;
    seed_library(fx.paths(), {{QString(), QStringLiteral("a.txt"), "學而時習之\n"}});
    ReaderApp& app = fx.start_shown();
    QCOMPARE(visible_parts(app), QStringList{});
    QVERIFY(app.tasks->cache_win() != nullptr);
    QComboBox* query = app.search_panel->ent_content_query;
    QTRY_VERIFY(app.focusWidget() == query || app.focusWidget() == query->lineEdit());
  }

#ifdef QUILLORA_VARIANT_TABLE_FILE
  // The table the build ships makes the simplified, traditional and
  // variant forms of a character one (OpenCC's tables do not hold 囯).
  void the_shipped_table_joins_the_forms() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app.imports->builtin_table = QString::fromUtf8(QUILLORA_VARIANT_TABLE_FILE);
    app.first_start->btn_builtin->click();
    wait_for_box(*fx.dialogs);
    QVERIFY(app.cmap != nullptr);
    QVERIFY(quillora::norm_group_count(quillora::get_conn(app.db_path())) > 3000);
    const quillora::CharMap& m = *app.cmap;
    QCOMPARE(m.normalize("国"), m.normalize("國"));
    QCOMPARE(m.normalize("着"), m.normalize("著"));  // Taiwan's variant
    QCOMPARE(m.normalize("学习"), m.normalize("學習"));
    QCOMPARE(m.normalize("乱"), m.normalize("亂"));  // the Japanese form
    QVERIFY(m.normalize("国") != m.normalize("學"));
  }
#endif
};

QUILLORA_APP_TEST_MAIN(FirstStartTest)
#include "first_start_test.moc"
