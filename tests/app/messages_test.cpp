// Messages from workers to the window: the queue across threads, the drain
// (order, failing reactions, the next drain), the dispatcher's kinds, and
// the status bar and progress area every reaction shares.

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "messages.h"
#include "quillora/error.h"
#include "test_support.h"
#include "weighted_splitter.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Every kind the workers post, in the dispatcher's order.
const char* const KINDS[] = {
    "import_phase",     "import_progress",   "gram_sync_start",      "gram_sync_progress", "import_all_done",
    "prewarm_done",     "norm_done",         "norm_error",           "clean_cache_start",  "clean_cache_progress",
    "clean_cache_done", "clean_cache_error", "gram_progress",        "gram_done",          "gram_error",
    "library_checked",
    "remove_progress",  "remove_phase",      "remove_done",          "remove_done_light",  "remove_error",
    "search_book_done", "search_done",       "search_error",
};

// Replaces every reaction of the window with one that logs the name it was
// installed under ("search_" for the fallback of other "search_" kinds).
bool record_reactions(ReaderApp& app, QStringList& log) {
  for (const char* kind : KINDS) {
    const QString name = QString::fromLatin1(kind);
    if (!app.TEST_set_reaction(kind, [&log, name](const Message&) { log.append(name); })) {
      qWarning("the dispatcher lacks the kind %s", kind);
      return false;
    }
  }
  return app.TEST_set_reaction("search_", [&log](const Message&) { log.append(QStringLiteral("search_")); });
}

}  // namespace

class MessagesTest : public QObject {
  Q_OBJECT

 private slots:
  // Several workers post at once while the UI thread takes: nothing is lost,
  // nothing is added, and each worker's messages arrive in the order it
  // posted them. The taking ends once every worker has posted its last and
  // the queue is empty, so a lost message fails the count instead of
  // waiting; workers that never finish fail it after a generous while. The
  // workers are joined however the test ends.
  void queue_keeps_each_posters_order() {
    MsgQueue q;
    constexpr int WORKERS = 4;
    constexpr int EACH = 3000;
    std::atomic<int> finished{0};
    std::vector<std::jthread> workers;
    for (int w = 0; w < WORKERS; ++w) {
      workers.emplace_back([&q, &finished, w] {
        for (int i = 0; i < EACH; ++i) q.post("import_progress", int64_t{w}, int64_t{i});
        ++finished;
      });
    }
    std::vector<int64_t> next(WORKERS, 0);
    int taken = 0;
    const QDeadlineTimer patience(std::chrono::seconds(30));
    while (true) {
      // Read before taking: whatever was posted by then is in the queue.
      const bool all_posted = finished == WORKERS;
      std::optional<Message> m = q.try_take();
      if (!m) {
        if (all_posted) break;
        QVERIFY2(!patience.hasExpired(),
                 qPrintable(QStringLiteral("the workers were still posting after 30 s, %1 messages taken").arg(taken)));
        std::this_thread::yield();
        continue;
      }
      const int64_t w = arg<int64_t>(*m, 0);
      QVERIFY2(w >= 0 && w < WORKERS, qPrintable(QStringLiteral("a message names worker %1").arg(w)));
      QCOMPARE(arg<int64_t>(*m, 1), next[w]);
      ++next[w];
      ++taken;
    }
    QVERIFY2(taken == WORKERS * EACH,
             qPrintable(QStringLiteral("%1 messages taken of the %2 posted").arg(taken).arg(WORKERS * EACH)));
  }

  void arguments_of_the_wrong_type_are_refused() {
    const Message m("import_progress", 3, 10, "卷一.txt");
    QCOMPARE(arg<int64_t>(m, 1), 10);
    QCOMPARE(arg<std::string>(m, 2), std::string("卷一.txt"));
    QVERIFY_THROWS_EXCEPTION(MessageError, arg<std::string>(m, 0));
    QVERIFY_THROWS_EXCEPTION(MessageError, arg<int64_t>(m, 3));
  }

  void each_message_reaches_its_reaction_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("reached");
    for (const char* kind : KINDS) QTest::newRow(kind) << QString::fromLatin1(kind) << QStringList{kind};
    QTest::newRow("other search_ kind") << "search_title_done" << QStringList{"search_"};
    QTest::newRow("unknown kind") << "rebuild_done" << QStringList{};
    QTest::newRow("kind differing in case") << "Import_phase" << QStringList{};
    QTest::newRow("search without underscore") << "searchdone" << QStringList{};
    QTest::newRow("empty kind") << "" << QStringList{};
  }

  // Each kind reaches its own reaction and no other; other "search_" kinds
  // reach the search handler; anything else is dropped without a failure.
  void each_message_reaches_its_reaction() {
    QFETCH(QString, kind);
    QFETCH(QStringList, reached);
    AppFixture fx;
    ReaderApp& app = fx.start();
    QStringList log;
    QVERIFY(record_reactions(app, log));
    app._handle_msg(Message(kind.toStdString()));
    QCOMPARE(log, reached);
  }

  // A burst posted between two drains is handled in one drain, in order.
  void drain_handles_a_burst_in_order() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    std::vector<int64_t> seen;
    app.TEST_set_reaction("import_progress",
                          [&seen](const Message& m) { seen.push_back(arg<int64_t>(m, 0)); });
    for (int i = 1; i <= 1000; ++i) app.msg_q->post("import_progress", i, 1000, "x.txt");
    app._poll();
    QCOMPARE(seen.size(), size_t{1000});
    for (int i = 0; i < 1000; ++i) QCOMPARE(seen[i], int64_t{i + 1});
    // Start-up workers may post their own messages at any time, so the
    // queue need not be empty; none of the burst may be left behind.
    app._poll();
    QCOMPARE(seen.size(), size_t{1000});
  }

  void failing_reaction_is_logged_and_the_drain_goes_on_data() {
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("trace");
    QTest::newRow("engine error") << 0 << "坏掉的反应";
    QTest::newRow("malformed message") << 1 << "norm_done 的第 1 个参数类型不符";
    QTest::newRow("not a standard exception") << 2 << "未知异常";
  }

  // A reaction that fails leaves a trace on standard error; the message is
  // dropped, the rest of the drain goes on, and later drains still run.
  void failing_reaction_is_logged_and_the_drain_goes_on() {
    QFETCH(int, failure);
    QFETCH(QString, trace);
    AppFixture fx;
    ReaderApp& app = fx.start();
    QStringList log;
    app.TEST_set_reaction("norm_done", [&log, failure](const Message& m) {
      log.append(QStringLiteral("norm_done"));
      if (failure == 0) throw quillora::Error("坏掉的反应");
      if (failure == 1) (void)arg<int64_t>(m, 0);
      throw 42;
    });
    app.TEST_set_reaction("import_phase", [&log](const Message& m) {
      log.append(QString::fromStdString(arg<std::string>(m, 0)));
    });

    app.msg_q->post("import_phase", "前");
    app.msg_q->post("norm_done", "十二");
    app.msg_q->post("import_phase", "后");
    QString err;
    {
      StreamCapture capture(std::cerr);
      app._poll();
      err = capture.text();
    }
    QCOMPARE(log, (QStringList{"前", "norm_done", "后"}));
    QVERIFY2(err.contains(QStringLiteral("norm_done")) && err.contains(trace), qPrintable(err));

    // The next drain comes from the window's own timer.
    app.msg_q->post("import_phase", "再");
    QTRY_COMPARE(log.size(), 4);
    QCOMPARE(log.last(), QStringLiteral("再"));
  }

  // A worker thread posts while the event loop runs: the window's periodic
  // drains take everything, in order.
  void worker_posts_reach_the_window() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    std::vector<int64_t> seen;
    app.TEST_set_reaction("clean_cache_progress",
                          [&seen](const Message& m) { seen.push_back(arg<int64_t>(m, 0)); });
    std::jthread worker([&app] {
      for (int i = 0; i < 500; ++i) app.msg_q->post("clean_cache_progress", i, 500);
    });
    worker.join();
    QTRY_COMPARE(seen.size(), size_t{500});
    for (int i = 0; i < 500; ++i) QCOMPARE(seen[i], int64_t{i});
  }

  void status_text_replaced() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    app.set_status(QStringLiteral("正在导入…"));
    app.set_status(QStringLiteral("书库 3 本，就绪"));
    QCOMPARE(app.status->text(), QStringLiteral("书库 3 本，就绪"));
  }

  void progress_bar_and_percent_follow_the_value_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("bar");  // hundredths of a percent
    QTest::addColumn<QString>("text");

    QTest::newRow("99.4") << 99.4 << 9940 << "当前进度99%";
    QTest::newRow("99.5 to the even neighbour") << 99.5 << 9950 << "当前进度100%";
    QTest::newRow("0.5 to the even neighbour") << 0.5 << 50 << "当前进度0%";
    QTest::newRow("2.5 to the even neighbour") << 2.5 << 250 << "当前进度2%";
    QTest::newRow("3.5 to the even neighbour") << 3.5 << 350 << "当前进度4%";
    QTest::newRow("7.95") << 1248.0 / 15694.0 * 100.0 << 795 << "当前进度8%";
    QTest::newRow("above 100") << 120.0 << 10000 << "当前进度100%";
    QTest::newRow("below 0") << -5.0 << 0 << "当前进度0%";
    QTest::newRow("whole") << 42.0 << 4200 << "当前进度42%";
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << 0 << "当前进度0%";
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity() << 10000 << "当前进度100%";
  }

  void progress_bar_and_percent_follow_the_value() {
    QFETCH(double, value);
    QFETCH(int, bar);
    QFETCH(QString, text);
    AppFixture fx;
    ReaderApp& app = fx.start();
    app._show_progress(QStringLiteral("主库"));
    app._set_progress(value);
    QCOMPARE(app.progress->value(), bar);
    QCOMPARE(app.progress_pct->text(), text);
  }

  // The area appears under the toolbar across the window, pushes the panes
  // down while shown, and is reset when hidden; showing it again starts over.
  void progress_area_shown_and_hidden() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    QWidget* toolbar = app.findChild<QWidget*>(QStringLiteral("toolbar"));
    QVERIFY(toolbar);
    QVERIFY(!app.progress_frame->isVisible());
    const int panes_top = app.paned->mapTo(&app, QPoint(0, 0)).y();

    app._show_progress(QStringLiteral("轻量索引"));
    QVERIFY(app.progress_frame->isVisible());
    QCOMPARE(app.progress_label->text(), QStringLiteral("轻量索引"));
    QCOMPARE(app.progress->value(), 0);
    QCOMPARE(app.progress_pct->text(), QStringLiteral("当前进度0%"));
    QCOMPARE(app.progress_frame->mapTo(&app, QPoint(0, 0)).y(), toolbar->mapTo(&app, QPoint(0, toolbar->height())).y());
    QCOMPARE(app.progress_frame->width(), app.centralWidget()->width());
    QCOMPARE(app.paned->mapTo(&app, QPoint(0, 0)).y(), panes_top + app.progress_frame->height());

    app._set_progress(40.0);
    app._show_progress(QStringLiteral("主库"));
    QCOMPARE(app.progress_label->text(), QStringLiteral("主库"));
    QCOMPARE(app.progress->value(), 0);
    QCOMPARE(app.progress_pct->text(), QStringLiteral("当前进度0%"));

    app._set_progress(70.0);
    app._hide_progress();
    QVERIFY(!app.progress_frame->isVisible());
    QCOMPARE(app.progress->value(), 0);
    QCOMPARE(app.progress_pct->text(), QString());
    QTRY_COMPARE(app.paned->mapTo(&app, QPoint(0, 0)).y(), panes_top);
  }
};

QUILLORA_APP_TEST_MAIN(MessagesTest)
#include "messages_test.moc"
