// The background tasks of start-up and the speed modes, seen from the
// window: completing the cleaned texts of an older library, the cache-wait
// notice, the switch between the modes with the bigram build, and the
// statuses of each.

#include <QFile>
#include <QLabel>
#include <QProgressBar>

#include "widgets/floating_notice.h"
#include "quillora/caches.h"
#include "quillora/error.h"
#include "quillora/grams.h"
#include "quillora/library.h"
#include "flows/startup_tasks.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Logs the status each reaction of these tasks leaves, passing the message
// on to it.
void record_tasks(ReaderApp& app, QStringList& log) {
  ReaderApp* a = &app;
  QStringList* lines = &log;
  auto pass = [a, lines]<class M>(void (StartupTasks::*react)(const M&)) {
    a->TEST_set_reaction<M>([a, lines, react](const M& m) {
      StartupTasks* tasks = a->tasks;  // GCC's sanitizer misreads a->tasks->*react
      (tasks->*react)(m);
      if (lines->isEmpty() || lines->back() != a->status->text()) *lines << a->status->text();
    });
  };
  pass(&StartupTasks::react_clean_cache_start);
  pass(&StartupTasks::react_clean_cache_progress);
  pass(&StartupTasks::react_clean_cache_done);
  pass(&StartupTasks::react_clean_cache_error);
  pass(&StartupTasks::react_gram_progress);
  pass(&StartupTasks::react_gram_done);
  pass(&StartupTasks::react_gram_error);
}

QList<SeedBook> five_books() {
  QList<SeedBook> books;
  for (int i = 0; i < 5; ++i) books.append({QString(), QStringLiteral("b%1.txt").arg(i), "學而時習之" + QByteArray::number(i) + "\n"});
  return books;
}

}  // namespace

class StartupTasksTest : public QObject {
  Q_OBJECT

 private slots:
  void notice_placement_data() {
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("notice");
    QTest::addColumn<QPoint>("at");
    QTest::newRow("centred, a third down") << QRect(100, 50, 1000, 600) << QSize(200, 60) << QPoint(500, 230);
    QTest::newRow("odd halves round down") << QRect(0, 0, 1001, 601) << QSize(200, 60) << QPoint(400, 180);
    QTest::newRow("wider than the window") << QRect(100, 50, 150, 40) << QSize(200, 60) << QPoint(100, 50);
  }
  void notice_placement() {
    QFETCH(QRect, main);
    QFETCH(QSize, notice);
    QFETCH(QPoint, at);
    QCOMPARE(FloatingNotice::place(main, notice), at);
  }

  // A library from an earlier version: books without cleaned-text records
  // and records without character sets are completed at start-up.
  void startup_completes_missing_records() {
    AppFixture fx;
    seed_library(fx.paths(), five_books());
    sql(fx.paths(), "DELETE FROM book_clean WHERE file_id IN (1, 2); UPDATE book_clean SET chars = '' WHERE file_id = 3;");
    QStringList log;
    ReaderApp& app = fx.start();
    record_tasks(app, log);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("检索缓存已就绪（新增 3 本），检索已加速")), 30000);
    QCOMPARE(log, (QStringList{QStringLiteral("首次建立检索缓存（3/5）…"),
                               QStringLiteral("检索缓存已就绪（新增 3 本），检索已加速")}));
    QVERIFY(!app.tasks->clean_cache_building());
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean WHERE chars <> ''"), 5);
  }

  // Without a variant map no check runs; the notice still opens and closes.
  void no_map_no_check_and_the_notice_closes() {
    AppFixture fx;
    seed_library(fx.paths(), five_books());
    sql(fx.paths(), "DELETE FROM norm_map; DELETE FROM book_clean WHERE file_id = 1;");
    ReaderApp& app = fx.start();
    QVERIFY(app.cmap == nullptr);
    QVERIFY(app.tasks->cache_win() != nullptr);
    QCOMPARE(app.tasks->cache_win()->label()->text(), QStringLiteral("数据缓存就绪中…\n（秒级完成，搜索按需加速）"));
    QTRY_COMPARE(app.status->text(), QStringLiteral("数据缓存就绪，搜索按需加速"));
    QCOMPARE(app.tasks->cache_win()->label()->text(), QStringLiteral("数据缓存就绪 ✓"));
    QTRY_VERIFY(app.tasks->cache_win() == nullptr);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean"), 4);
  }

  // Switching to the light mode builds the bigram index with progress; the
  // mode is saved at once, and re-applied even when it is already in force.
  void switching_modes() {
    AppFixture fx;
    seed_library(fx.paths(), five_books());
    quillora::clear_gram_index(fx.paths().db_path.toStdString());
    ReaderApp& app = fx.start();
    settle(app);
    QStringList log;
    record_tasks(app, log);

    app.tasks->_on_speed_change(QStringLiteral("轻量"));
    QCOMPARE(app.speed_mode, QStringLiteral("light"));
    QCOMPARE(quillora::clean_cache_limit(), 0);
    QCOMPARE(app.status->text(),
             QStringLiteral("已切换为轻量模式（零内存缓存；未构建轻量索引时回退普通检索），正在后台重建缓存…"));
    QVERIFY(app.progress_frame->isVisibleTo(&app));
    QCOMPARE(app.progress_label->text(), QStringLiteral("轻量索引"));
    QVERIFY(read_file(fx.paths().config_path).contains("\"speed_mode\": \"light\""));
    QVERIFY(app.tasks->cache_win() != nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("轻量检索索引（grams）构建完成，可在轻量模式下使用")), 30000);
    QVERIFY(log.front().startsWith(QStringLiteral("正在构建轻量检索索引… ")));
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
    QVERIFY(quillora::gram_index_ready(quillora::get_conn(app.db_path())));

    // Light again with the index ready: no build, no progress.
    log.clear();
    app.tasks->_on_speed_change(QStringLiteral("轻量"));
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
    QVERIFY(!app.tasks->gram_building());

    QFile::remove(fx.paths().config_path);
    app.tasks->_on_speed_change(QStringLiteral("全速"));
    app.tasks->_on_speed_change(QStringLiteral("全速"));
    QCOMPARE(app.speed_mode, QStringLiteral("full"));
    QVERIFY(quillora::clean_cache_limit() > 0);
    QCOMPARE(app.status->text(), QStringLiteral("已切换为全速模式（缓存全部书，搜索最快，内存随书库自适应），正在后台重建缓存…"));
    QVERIFY(read_file(fx.paths().config_path).contains("\"speed_mode\": \"full\""));
    QVERIFY(app.tasks->cache_win() != nullptr);
    app.tasks->_on_speed_change(QStringLiteral("something else"));
    QCOMPARE(app.speed_mode, QStringLiteral("full"));
  }

  // In the light mode an empty library's index is never ready: every start
  // builds and ends with "gram_error".
  void light_start_with_an_empty_library() {
    AppFixture fx;
    fx.write_config(R"({"speed_mode": "light"})");
    ReaderApp& app = fx.start();
    QVERIFY(app.progress_frame->isVisibleTo(&app));
    QCOMPARE(app.progress_label->text(), QStringLiteral("轻量索引"));
    QStringList log;
    record_tasks(app, log);
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("轻量检索索引构建失败，轻量模式暂不可用")), 30000);
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
  }

  // Closing the window while the bigram index builds and the cache loads:
  // both stop, every connection closes, and the next start builds again.
  void closing_during_the_light_build() {
    AppFixture fx;
    QList<SeedBook> books;
    for (int i = 0; i < 300; ++i) books.append({QString(), QStringLiteral("b%1.txt").arg(i), QByteArray(3000, 'a' + i % 26) + "\n"});
    seed_library(fx.paths(), books);
    quillora::clear_gram_index(fx.paths().db_path.toStdString());
    fx.write_config(R"({"speed_mode": "light"})");
    ReaderApp& app = fx.start();
    QVERIFY(app.tasks->gram_building());
    app.close();
    QCOMPARE(app.work().running(), 0);
    fx.app.reset();
    for (const char* suffix : {"library.db-wal", "library.db-shm", "library_grams.db-wal", "library_grams.db-shm"}) {
      QVERIFY2(!QFile::exists(fx.paths().data_dir + QLatin1Char('/') + QLatin1String(suffix)), suffix);
    }

    ReaderApp& again = fx.start();
    QTRY_VERIFY_WITH_TIMEOUT(!again.tasks->gram_building(), 60000);
    QVERIFY(quillora::gram_index_ready(quillora::get_conn(again.db_path())));
  }

  void gram_progress_status_and_bar() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app._show_progress(QStringLiteral("轻量索引"));
    app._handle_msg(GramProgress{1248, 15694});
    QCOMPARE(app.status->text(), QStringLiteral("正在构建轻量检索索引… 8%（1,248/15,694 本，构建期间请保持软件打开）"));
    QCOMPARE(app.progress->value(), 795);  // 7.95 %, in hundredths
    app._handle_msg(GramProgress{0, 0});
    QCOMPARE(app.status->text(), QStringLiteral("正在构建轻量检索索引… 100%（0/0 本，构建期间请保持软件打开）"));
    app._handle_msg(GramSyncProgress{1, 8});
    QCOMPARE(app.status->text(), QStringLiteral("构建 grams 索引中（library_grams.db）… 12%（1/8 本）"));  // 12.5 to even
    // A failed build says why when it knows.
    app._handle_msg(GramError{"磁盘空间不足，无法写入 /数据"});
    QCOMPARE(app.status->text(), QStringLiteral("轻量检索索引构建失败，轻量模式暂不可用：磁盘空间不足，无法写入 /数据"));
    app._handle_msg(GramError{""});
    QCOMPARE(app.status->text(), QStringLiteral("轻量检索索引构建失败，轻量模式暂不可用"));
  }

  // A command that fails shows its error in the status bar; the window
  // stays usable.
  void a_failing_command_leaves_the_window_usable() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app.guarded("导入", [] { throw quillora::Error("磁盘已满"); });
    QCOMPARE(app.status->text(), QStringLiteral("导入出错：磁盘已满"));
    app.guarded("导入", [] { throw 7; });
    QCOMPARE(app.status->text(), QStringLiteral("导入出错"));
  }
};

QUILLORA_APP_TEST_MAIN(StartupTasksTest)
#include "startup_tasks_test.moc"
