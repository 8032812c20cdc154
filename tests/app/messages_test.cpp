// Messages from workers to the window: the queue across threads, the drain
// (order, failing reactions, the next drain), the dispatcher's kinds, and
// the status bar and progress area every reaction shares.

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <QDeadlineTimer>
#include <QLabel>
#include <QProgressBar>
#include <QTest>

#include "messages.h"
#include "quillora/error.h"
#include "test_support.h"
#include "widgets/weighted_splitter.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Replaces the reaction to each kind of message with one that logs the kind
// name of the type it was installed for.
template <class... Ms>
void record_reactions(ReaderApp& app, QStringList& log, std::type_identity<std::variant<Ms...>>) {
  (app.TEST_set_reaction<Ms>([&log](const Ms&) { log.append(kind_name<Ms>()); }), ...);
}

// A message of each kind, with its fields left at their defaults, in the
// order of Message's alternatives.
template <size_t... I>
std::array<Message, sizeof...(I)> one_of_each(std::index_sequence<I...>) {
  return {Message(std::in_place_index<I>)...};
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
        // The worker in total, its count in done.
        for (int i = 0; i < EACH; ++i) q.post(ImportProgress{.done = i, .total = w, .name = {}});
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
      const auto* p = std::get_if<ImportProgress>(&*m);
      QVERIFY2(p != nullptr, "a message of another kind");
      const int64_t w = p->total;
      QVERIFY2(w >= 0 && w < WORKERS, qPrintable(QStringLiteral("a message names worker %1").arg(w)));
      QCOMPARE(p->done, next[w]);
      ++next[w];
      ++taken;
    }
    QVERIFY2(taken == WORKERS * EACH,
             qPrintable(QStringLiteral("%1 messages taken of the %2 posted").arg(taken).arg(WORKERS * EACH)));
  }

  // Every kind of message, as the variant lists them.
  void each_message_reaches_its_reaction_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("kind");
    for (size_t i = 0; i < MESSAGE_KINDS.size(); ++i) {
      const QByteArray kind(MESSAGE_KINDS[i].data(), static_cast<qsizetype>(MESSAGE_KINDS[i].size()));
      QTest::newRow(kind.constData()) << static_cast<int>(i) << QString::fromLatin1(kind);
    }
  }

  // A message of each kind bears its kind's name and reaches the reaction
  // to its type, and no other.
  void each_message_reaches_its_reaction() {
    QFETCH(int, index);
    QFETCH(QString, kind);
    const auto messages = one_of_each(std::make_index_sequence<std::variant_size_v<Message>>());
    const Message& m = messages.at(static_cast<size_t>(index));
    QCOMPARE(QString::fromLatin1(kind_of(m).data(), static_cast<qsizetype>(kind_of(m).size())), kind);
    AppFixture fx;
    ReaderApp& app = fx.start();
    QStringList log;
    record_reactions(app, log, std::type_identity<Message>());
    app._handle_msg(m);
    QCOMPARE(log, QStringList{kind});
  }

  // A burst posted between two drains is handled in one drain, in order.
  void drain_handles_a_burst_in_order() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    std::vector<int64_t> seen;
    app.TEST_set_reaction<ImportProgress>([&seen](const ImportProgress& m) { seen.push_back(m.done); });
    for (int i = 1; i <= 1000; ++i) app.msg_q->post(ImportProgress{i, 1000, "x.txt"});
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
    QTest::newRow("not a standard exception") << 1 << "未知异常";
  }

  // A reaction that fails leaves a trace on standard error; the message is
  // dropped, the rest of the drain goes on, and later drains still run.
  void failing_reaction_is_logged_and_the_drain_goes_on() {
    QFETCH(int, failure);
    QFETCH(QString, trace);
    AppFixture fx;
    ReaderApp& app = fx.start();
    QStringList log;
    app.TEST_set_reaction<NormDone>([&log, failure](const NormDone&) {
      log.append(QStringLiteral("norm_done"));
      if (failure == 0) throw quillora::Error("坏掉的反应");
      throw 42;
    });
    app.TEST_set_reaction<ImportPhase>([&log](const ImportPhase& m) { log.append(QString::fromStdString(m.text)); });

    app.msg_q->post(ImportPhase{"前"});
    app.msg_q->post(NormDone{12});
    app.msg_q->post(ImportPhase{"后"});
    QString err;
    {
      StreamCapture capture(std::cerr);
      app._poll();
      err = capture.text();
    }
    QCOMPARE(log, (QStringList{"前", "norm_done", "后"}));
    QVERIFY2(err.contains(QStringLiteral("norm_done")) && err.contains(trace), qPrintable(err));

    // The next drain comes from the window's own timer.
    app.msg_q->post(ImportPhase{"再"});
    QTRY_COMPARE(log.size(), 4);
    QCOMPARE(log.last(), QStringLiteral("再"));
  }

  // A worker thread posts while the event loop runs: the window's periodic
  // drains take everything, in order.
  void worker_posts_reach_the_window() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    std::vector<int64_t> seen;
    app.TEST_set_reaction<CleanCacheProgress>([&seen](const CleanCacheProgress& m) { seen.push_back(m.done); });
    std::jthread worker([&app] {
      for (int i = 0; i < 500; ++i) app.msg_q->post(CleanCacheProgress{i, 500});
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
