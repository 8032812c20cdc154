// The export of a content search's results: the file of a phrase and of a
// proximity search run in the window, the marking of segments, the
// header's exact total, lines read again from the library, and exports
// that fail.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>

#include "file_limit.h"
#include "quillora/library.h"
#include "flows/results_export.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

QList<SeedBook> library() {
  return {{QStringLiteral("经部"), QStringLiteral("论语.txt"), "學而時習之\n不亦說乎\n有朋自遠方來學\n而不亦樂乎\n"},
          {QString(), QStringLiteral("史记.txt"), "学而\n"}};
}

// The file's text after its byte-order mark, with its export time replaced
// by <TS>; "<no byte-order mark>" without the mark.
QString without_time(const QByteArray& bytes) {
  if (!bytes.startsWith("\xEF\xBB\xBF")) return QStringLiteral("<no byte-order mark>");
  QString text = QString::fromUtf8(bytes.mid(3));
  static const QRegularExpression stamp(QStringLiteral("\t导出时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\r\n"));
  const qsizetype before = text.size();
  text.replace(stamp, QStringLiteral("\t导出时间：<TS>\r\n"));
  if (text.size() == before) qWarning("no export time in: %s", qPrintable(text.left(200)));
  return text;
}

void run_search(ReaderApp& app, const QString& query, bool proximity) {
  SearchPanel* p = app.search_panel;
  (proximity ? p->rad_unordered : p->rad_phrase)->setChecked(true);
  p->ent_content_query->setEditText(query);
  p->on_search_content();
  QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 30000);
}

}  // namespace

class ResultsExportTest : public QObject {
  Q_OBJECT

 private slots:
  void marking_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<QPoint>>("segs");  // (start, end)
    QTest::addColumn<QString>("marked");
    QTest::newRow("overlapping") << "天下大同" << QList<QPoint>{{1, 3}, {2, 4}} << "天【下大同】";
    QTest::newRow("touching") << "天下大同" << QList<QPoint>{{0, 1}, {1, 2}} << "【天下】大同";
    QTest::newRow("unordered, apart") << "天下大同" << QList<QPoint>{{3, 4}, {0, 1}} << "【天】下大【同】";
    QTest::newRow("inside another") << "天下大同" << QList<QPoint>{{0, 4}, {1, 2}} << "【天下大同】";
    QTest::newRow("outside dropped") << "天下大同" << QList<QPoint>{{2, 5}, {-1, 1}, {3, 3}, {1, 2}} << "天【下】大同";
    QTest::newRow("none left") << "天下" << QList<QPoint>{{2, 3}} << "天下";
    QTest::newRow("no segments") << "天下" << QList<QPoint>{} << "天下";
    QTest::newRow("empty text") << "" << QList<QPoint>{{0, 1}} << "";
    QTest::newRow("above U+FFFF counts one") << "𠀀天𠀁下" << QList<QPoint>{{1, 3}} << "𠀀【天𠀁】下";
  }
  void marking() {
    QFETCH(QString, text);
    QFETCH(QList<QPoint>, segs);
    QFETCH(QString, marked);
    std::vector<Segment> s;
    for (const QPoint& p : segs) s.emplace_back(p.x(), p.y());
    QCOMPARE(QString::fromStdString(_mark_highlight(text.toStdString(), s)), marked);
  }

  void lines_a_hit_touches() {
    const std::vector<quillora::Span> spans{{4, 0, 1}, {3, 2, 3}, {4, 2, 5}, {5, 0, 2}};
    QCOMPARE(_result_line_nos(3, spans), (std::vector<int64_t>{4, 3, 5}));
    QCOMPARE(_segs_for_line(4, 3, spans), (std::vector<Segment>{{0, 1}, {2, 5}}));
    QCOMPARE(_segs_for_line(7, 3, spans), std::vector<Segment>{});
    QCOMPARE(_result_line_nos(6, {}), std::vector<int64_t>{6});
  }

  // Real searches in the window: a phrase across a line break, then a
  // proximity search, whose lines carry no marks: the lines of its terms,
  // not those of the window between them.
  void phrase_and_proximity_files() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const QString path = fx.dir.filePath(QStringLiteral("學.tsv"));

    run_search(app, QStringLiteral("学而"), false);
    d.take();
    d.path_answers << path;
    app.btn_export_results->click();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出检索结果|"),
                                    QStringLiteral("information|导出成功|已成功导出 3 条结果（共 4 行）。")}));
    QCOMPARE(app.status->text(), QStringLiteral("已导出 3 条结果（共 4 行）→ ") + path);
    QCOMPARE(without_time(read_file(path)),
             QStringLiteral("# 检索词：学而\t模式：连续短语\t命中 3 条\t导出时间：<TS>\r\n"
                            "所在目录\t书名\t行号\t内容\r\n"
                            "经部\t论语.txt\t1\t【學而】時習之\r\n"
                            "经部\t论语.txt\t3\t有朋自遠方來【學】\r\n"
                            "经部\t论语.txt\t4\t【而】不亦樂乎\r\n"
                            "\t史记.txt\t1\t【学而】\r\n"));

    run_search(app, QStringLiteral("時 樂"), true);
    d.take();
    d.path_answers << path;  // over the previous file
    app.btn_export_results->click();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出检索结果|"),
                                    QStringLiteral("information|导出成功|已成功导出 1 条结果（共 2 行）。")}));
    QCOMPARE(without_time(read_file(path)),
             QStringLiteral("# 检索词：時 樂\t模式：同字共现\t命中 1 条\t导出时间：<TS>\r\n"
                            "所在目录\t书名\t行号\t内容\r\n"
                            "经部\t论语.txt\t1\t學而時習之\r\n"
                            "经部\t论语.txt\t4\t而不亦樂乎\r\n"));
  }

  // Held hits as a search leaves them: the header gives the exact total,
  // the text comes from the library (not from the hit), segments that
  // touch or overlap are merged, those outside the line dropped, and a
  // line of a removed book is empty.
  void held_hits_against_the_library() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    const int64_t a = sql(fx.paths(), "SELECT id FROM books WHERE name = '论语.txt'");
    app.results->TEST_held().query = QStringLiteral("%1 天下");
    app.results->TEST_held().mode = QStringLiteral("phrase");
    app.results->TEST_held().total = 250000;
    app.results->TEST_held().hits = {
        {a, "论语.txt", 0, "stale", {{0, 3, 4}, {0, 0, 1}, {0, 1, 2}}, "经部"},
        {a, "论语.txt", 1, "stale", {{1, 1, 3}, {1, 2, 4}, {2, 0, 1}}, "经部"},
        {a, "论语.txt", 3, "stale", {{3, 2, 99}, {3, -1, 1}}, "经部"},
        {a + 100, "已删\t书.txt", 0, "stale", {{0, 0, 2}}, "旧"},
    };
    const QString path = fx.dir.filePath(QStringLiteral("held.tsv"));
    fx.dialogs->path_answers << path;
    app.on_export_results();
    QCOMPARE(fx.dialogs->take().last(), QStringLiteral("information|导出成功|已成功导出 4 条结果（共 5 行）。"));
    QCOMPARE(without_time(read_file(path)),
             QStringLiteral("# 检索词：%1 天下\t模式：连续短语\t命中 250000 条\t导出时间：<TS>\r\n"
                            "所在目录\t书名\t行号\t内容\r\n"
                            "经部\t论语.txt\t1\t【學而】時【習】之\r\n"
                            "经部\t论语.txt\t2\t不【亦說乎】\r\n"
                            "经部\t论语.txt\t3\t【有】朋自遠方來學\r\n"
                            "经部\t论语.txt\t4\t而不亦樂乎\r\n"
                            "旧\t已删\t书.txt\t1\t\r\n"));
  }

  // Nothing held, a cancelled dialog, a full disk, a folder that is a
  // file, and a library that fails under the export: the old file stays
  // whole each time and no success is claimed.
  void failing_exports_keep_the_old_file() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    app.btn_export_results->click();
    QCOMPARE(d.take(), QStringList{QStringLiteral(
                           "information|导出|当前没有【正文检索】结果可导出。\n搜书结果暂不支持批量导出。")});

    run_search(app, QStringLiteral("学而"), false);
    d.take();
    const QString old = fx.dir.filePath(QStringLiteral("old.tsv"));
    write_file(old, "old\r\n");
    const QString status = app.status->text();
    d.path_answers << QString();
    app.btn_export_results->click();
    QCOMPARE(d.take(), QStringList{QStringLiteral("save_file|导出检索结果|")});
    QCOMPARE(app.status->text(), status);

    const QString failed = QStringLiteral("error|导出失败|无法写入文件：\n");
    d.path_answers << old;
    {
      SKIP_WITHOUT_FILE_LIMIT();
      FileSizeLimit full(64);
      app.btn_export_results->click();
    }
    QStringList shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(failed) && shown[1].size() > failed.size(), qPrintable(shown[1]));
    QCOMPARE(read_file(old), QByteArray("old\r\n"));
    QCOMPARE(QDir(fx.dir.path()).entryList({QStringLiteral("old.tsv*")}, QDir::Files), QStringList{QStringLiteral("old.tsv")});
    QCOMPARE(app.status->text(), status);

    d.path_answers << old + QStringLiteral("/x.tsv");
    app.btn_export_results->click();
    shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(failed), qPrintable(shown[1]));

    // The lines cannot be read: the export ends with the status saying so.
    sql(fx.paths(), "ALTER TABLE lines RENAME TO lines_gone");
    d.path_answers << old;
    {
      StreamCapture err(std::cerr);
      app.btn_export_results->click();
      QVERIFY(err.text().contains(QStringLiteral("no such table: lines")));
    }
    QCOMPARE(d.take(), QStringList{QStringLiteral("save_file|导出检索结果|")});
    QVERIFY2(app.status->text().startsWith(QStringLiteral("导出检索结果…出错：")), qPrintable(app.status->text()));
    QCOMPARE(read_file(old), QByteArray("old\r\n"));
  }

  // Neither export writes over a file of the library's own, however its
  // path is written; each refusal names the file and leaves it as it was.
  void exports_never_replace_the_library_files_data() {
    QTest::addColumn<QString>("target");  // relative to the data directory
    QTest::addColumn<QString>("name");    // the file named in the box
    QTest::newRow("library.db") << "library.db" << "library.db";
    QTest::newRow("through a folder and ..") << "sub/../library.db" << "library.db";
    QTest::newRow("through ./ twice") << "././library.db-wal" << "library.db-wal";
    QTest::newRow("shared memory") << "library.db-shm" << "library.db-shm";
    QTest::newRow("light index") << "library_grams.db" << "library_grams.db";
    QTest::newRow("light index log") << "library_grams.db-wal" << "library_grams.db-wal";
    QTest::newRow("settings") << "config.json" << "config.json";
    QTest::newRow("settings kept aside") << "config.json.bad.2" << "config.json.bad.2";
    QTest::newRow("lock file") << "quillora.lock" << "quillora.lock";
    QTest::newRow("a link to library.db") << "link.tsv" << "library.db";
  }

  void exports_never_replace_the_library_files() {
    QFETCH(QString, target);
    QFETCH(QString, name);
#ifdef _WIN32
    if (target == QStringLiteral("link.tsv")) QSKIP("QFile::link makes a shortcut file on Windows, which the file system does not follow");
#endif
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    QVERIFY(QDir(fx.dir.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::link(fx.paths().db_path, fx.dir.filePath(QStringLiteral("link.tsv"))));
    run_search(app, QStringLiteral("学而"), false);
    QVERIFY(app._save_font_config(QStringLiteral("检索历史")));
    d.take();
    const QString own = fx.dir.filePath(name);
    const QByteArray before = read_file(own);
    const QString refusal = QStringLiteral("warning|导出|不能导出到「%1」：它是书库自己的文件（数据目录 %2），"
                                           "覆盖它会毁掉书库或设置。\n请另选文件名或位置。")
                                .arg(name, fx.paths().data_dir);
    const QString path = fx.dir.path() + QLatin1Char('/') + target;

    d.path_answers << path;
    app.btn_export_results->click();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出检索结果|"), refusal}));
    d.path_answers << path;
    app._export_book(1);
    QCOMPARE(d.take(), (QStringList{QStringLiteral("save_file|导出当前书籍|论语.txt"), refusal}));
    QCOMPARE(read_file(own), before);
    QVERIFY(quillora::library_stats(quillora::get_conn(app.db_path())).books == 2);
  }
};

QUILLORA_APP_TEST_MAIN(ResultsExportTest)
#include "results_export_test.moc"
