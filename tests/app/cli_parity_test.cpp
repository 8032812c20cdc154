// quillora-cli against the window on one library: its titles, export-book
// and export-results give what the window's title search and its two
// exports give (the same books in the same order, the same files byte for
// byte but for the export time).

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTreeWidget>

#include "panels/book_search.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// No title holds 学 itself, so the query 学 can find 學記.txt only through the variant map. Folders
// run from none to two levels deep, and one text ends its lines with CR LF.
QList<SeedBook> library() {
  return {{QStringLiteral("经部"), QStringLiteral("论语.txt"), "學而時習之\n不亦說乎\n有朋自遠方來學\n而不亦樂乎\n"},
          {QStringLiteral("经部/小学"), QStringLiteral("學記.txt"), "玉不琢\r\n人不學\r\n"},
          {QString(), QStringLiteral("史记.txt"), "学而\n"}};
}

// Runs quillora-cli on the library; its standard output, after checking
// that it exited 0.
QByteArray cli(const AppPaths& paths, QStringList args) {
  // Prepending the folder first and the option second puts both ahead of the subcommand: --data
  // <folder> titles 学.
  QProcess p;
  args.prepend(paths.data_dir);
  args.prepend(QStringLiteral("--data"));
  p.start(QStringLiteral(QUILLORA_CLI), args);
  // A failed start, a timeout after 60 seconds, a crash and a nonzero exit all end here. The
  // marker returned fits none of the callers' expected outputs, so their checks fail too.
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    qWarning("quillora-cli %s: %s", qPrintable(args.join(QLatin1Char(' '))), p.readAllStandardError().constData());
    return "<failed>";
  }
  return p.readAllStandardOutput();
}

// Only a stamp of exactly 19 digits, colons, blanks and hyphens, with its label, leading tab and
// CR LF, is replaced. A stamp of another shape stays in the bytes and still takes part in the
// comparison.
QByteArray without_time(QByteArray bytes) {
  static const QRegularExpression stamp(QStringLiteral("\t导出时间：[0-9: -]{19}\r\n"));
  return QString::fromUtf8(bytes).replace(stamp, QStringLiteral("\t导出时间：<TS>\r\n")).toUtf8();
}

}  // namespace

// Each slot seeds its own fixture, and the tool runs as a separate process on that library while
// the window's application is still alive.
class CliParityTest : public QObject {
  Q_OBJECT

 private slots:
  void titles_as_the_book_search_tab() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    for (const QString& q : {QStringLiteral("学"), QStringLiteral("記"), QStringLiteral(" 论 语"), QStringLiteral("txt")}) {
      app.book_search->ent_book_query->setText(q);
      app.book_search->on_search_book();
      // This waits for the result of the current query; it works only because the status is
      // emptied at the end of each round.
      QTRY_VERIFY(app.status->text().startsWith(QStringLiteral("搜书「")));
      fx.dialogs->take();
      QStringList window;
      for (int i = 0; i < app.book_search->book_res_tree->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* it = app.book_search->book_res_tree->topLevelItem(i);
        window << it->text(0) + QLatin1Char('|') + it->text(1);
      }
      QStringList tool;
      const QList<QByteArray> lines = cli(fx.paths(), {QStringLiteral("titles"), q}).split('\n');
      // The tool prints name before folder, so the captures are swapped below to give the window's
      // folder|name form.
      static const QRegularExpression row(QStringLiteral(R"re("name": "([^"]*)", "folder": "([^"]*)")re"));
      // The first line holds the total and is checked separately; lines that are no row, such as
      // the empty piece after a final newline, don't match.
      for (const QByteArray& line : lines.mid(1)) {
        const QRegularExpressionMatch m = row.match(QString::fromUtf8(line));
        if (m.hasMatch()) tool << m.captured(2) + QLatin1Char('|') + m.captured(1);
      }
      // Two empty lists would compare equal and prove nothing.
      QVERIFY2(!window.isEmpty(), qPrintable(q));
      QCOMPARE(tool, window);
      QCOMPARE(lines.first(), QStringLiteral("{\"total\": %1}").arg(window.size()).toUtf8());
      // Without this, the next round's wait would pass at once on the old text and read the
      // previous rows.
      app.status->setText(QString());
    }
  }

  void exports_as_the_windows() {
    AppFixture fx;
    seed_library(fx.paths(), library());
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;

    const qint64 fid = sql(fx.paths(), "SELECT id FROM books WHERE name = '學記.txt'");
    const QString window_book = fx.dir.filePath(QStringLiteral("window.txt"));
    const QString tool_book = fx.dir.filePath(QStringLiteral("tool.txt"));
    d.path_answers << window_book;
    app._export_book(fid);
    // Each CR LF counts as one line end and the last one opens no further line, hence 2.
    QCOMPARE(cli(fx.paths(), {QStringLiteral("export-book"), QString::number(fid), tool_book}),
             QByteArray("{\"name\": \"學記.txt\", \"lines\": 2}\n"));
    QCOMPARE(read_file(tool_book), read_file(window_book));

    struct Case {
      QString query;
      bool proximity;
      QStringList options;
    };
    // The phrase case passes no mode and so also checks the tool's default; the other needs --mode
    // unordered to match the radio button.
    for (const Case& c : {Case{QStringLiteral("学而"), false, {}},
                          Case{QStringLiteral("不 學"), true, {QStringLiteral("--mode"), QStringLiteral("unordered")}}}) {
      SearchPanel* p = app.search_panel;
      (c.proximity ? p->rad_unordered : p->rad_phrase)->setChecked(true);
      p->ent_content_query->setEditText(c.query);
      p->on_search_content();
      QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 30000);
      // An export without hits would make the file comparison nearly meaningless.
      QVERIFY(!app.results->held().hits.empty());
      const QString window_tsv = fx.dir.filePath(QStringLiteral("window.tsv"));
      const QString tool_tsv = fx.dir.filePath(QStringLiteral("tool.tsv"));
      d.take();
      d.path_answers << window_tsv;
      app.on_export_results();
      // Only the dialog's kind and title are compared; the message after the second bar is left
      // out.
      QCOMPARE(d.take().last().section(QLatin1Char('|'), 0, 1), QStringLiteral("information|导出成功"));
      QStringList args{QStringLiteral("export-results")};
      // The query travels as one argument, blank included, and -- keeps it and the path from being
      // read as options.
      args << c.options << QStringLiteral("--") << c.query << tool_tsv;
      QVERIFY(cli(fx.paths(), args).startsWith("{\"total\": "));
      // The two exports run one after the other, so their time stamps may differ.
      QCOMPARE(without_time(read_file(tool_tsv)), without_time(read_file(window_tsv)));
    }
  }
};

QUILLORA_APP_TEST_MAIN(CliParityTest)
#include "cli_parity_test.moc"
