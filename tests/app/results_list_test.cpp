// The results list: the cells, snippets and view positions of its rows, the
// list filled from real search hits with their highlights, the summary in
// the status bar, and the keys and clicks that move the cursor and open
// rows.

#include <cmath>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QWheelEvent>

#include "quillora/charmap.h"
#include "quillora/library.h"
#include "quillora/search.h"
#include "widgets/read_only_text.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;
using quillora::SearchHit;
using quillora::Span;

// Makes Span known to QVariant, and with it QList<Span>, which the data rows of make_snippet use
// as a column. The macro has to stand outside every namespace and before the first use of the
// type.
Q_DECLARE_METATYPE(quillora::Span)

namespace {

// A shown window wide enough that the snippets of short lines are whole
// and a few rows leave room below them.
ReaderApp& big_window(AppFixture& fx) {
  ReaderApp& app = fx.start_shown();
  settle(app);
  app.resize(1600, 1000);
  // Delivers the layout requests queued by the resize at once, so the panes have their new
  // geometry before the ratio is calibrated from it.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QCoreApplication::processEvents();
  app._calibrate_pane_ratio();
  return app;
}

// One char32_t per character, so an index here counts a character above U+FFFF once, where the
// same index in a QString would count two units.
std::u32string u32(const QString& s) { return s.toStdU32String(); }
QString qs(const std::u32string& s) { return QString::fromStdU32String(s); }

// The spans are in characters of the text, start included and end excluded, and each carries the
// line it belongs to. The folder may be left empty; the row then begins with a tab.
SearchHit make_hit(int64_t fid, int64_t line, const QString& text, std::vector<Span> spans,
                   const QString& name = QStringLiteral("书"), const QString& folder = QString()) {
  return {fid, name.toStdString(), line, text.toStdString(), std::move(spans), folder.toStdString()};
}

// n hits of one line each, in n / 3 + 1 books.
std::vector<SearchHit> simple_hits(int n) {
  std::vector<SearchHit> hits;
  // Hits 0 to 2 go to book 1, hits 3 to 5 to book 2, and so on. The line equals the index of the
  // hit, so a test can tell from a row's line which hit it came from. The span 1 to 3 picks out
  // 乙丙.
  for (int k = 0; k < n; ++k) hits.push_back(make_hit(k / 3 + 1, k, QStringLiteral("甲乙丙丁"), {{k, 1, 3}}));
  return hits;
}

// One entry per text block, which is one per row of the list. An empty document still has one
// block and gives one empty string, not an empty list.
QStringList blocks(const ReadOnlyTextView* view) {
  QStringList out;
  for (QTextBlock b = view->document()->begin(); b.isValid(); b = b.next()) out << b.text();
  return out;
}

// The ranges of a block painted with the background of a match, in
// positions of the block.
QList<std::pair<int, int>> marked(const QTextBlock& block) {
  QList<std::pair<int, int>> out;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    // A fragment ends wherever the character format changes, so one match can be spread over
    // several fragments.
    const QTextFragment f = it.fragment();
    if (f.charFormat().background().color() != QColor(QStringLiteral("#ffd54f"))) continue;
    // Fragment positions count from the start of the document, so the block's own position is
    // taken off to get a position within the row.
    const int s = f.position() - block.position();
    // Touching pieces are joined: {2, 3} followed by a piece of length 1 at 3 becomes {2, 4}.
    // Without this a match split by another format change would look like two.
    if (!out.isEmpty() && out.back().second == s) {
      out.back().second = s + f.length();
    } else {
      out.append({s, s + f.length()});
    }
  }
  return out;
}

}  // namespace

// Qt Test runs each private slot as a test. Where a slot with the same name plus _data exists, it
// runs first, and the test is then repeated for each row it added, reading the columns with QFETCH
// by name.
class ResultsListTest : public QObject {
  Q_OBJECT

 private slots:
  void clip_col_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("wpx");
    QTest::addColumn<double>("scale");
    QTest::addColumn<QString>("cell");
    // "字" is 14 pixels wide in every case: 140 pixels hold 10 characters.
    QTest::newRow("empty") << "" << 140 << 1.0 << "";
    QTest::newRow("short") << "经部" << 140 << 1.0 << "经部";
    QTest::newRow("exactly the limit") << "一二三四五六七八九十" << 140 << 1.0 << "一二三四五六七八九十";
    // 11 characters against a limit of 10: the ellipsis takes one of the ten places, so 9
    // characters of the text remain.
    QTest::newRow("one over the limit") << "一二三四五六七八九十甲" << 140 << 1.0 << "一二三四五六七八九…";
    // The scale widens the column but not the characters: 140 * 1.5 = 210 pixels hold 15, so the
    // 12 characters stay whole.
    QTest::newRow("scaled column") << "一二三四五六七八九十甲乙" << 140 << 1.5 << "一二三四五六七八九十甲乙";
    // 10 pixels hold no character of 14, so the limit is raised to 1. The ellipsis fills that one
    // place and nothing of the text is left.
    QTest::newRow("at least one character") << "一二" << 10 << 1.0 << "…";
    // The same raised limit of 1, but here the text fits it and needs no ellipsis.
    QTest::newRow("one character in a tiny column") << "一" << 10 << 1.0 << "一";
    // 11 characters but 22 UTF-16 units. Nine whole characters are kept, which shows that the cut
    // never falls inside a surrogate pair.
    QTest::newRow("characters above U+FFFF count once") << "𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈𠀉𠀊" << 140 << 1.0
                                                          << "𠀀𠀁𠀂𠀃𠀄𠀅𠀆𠀇𠀈…";
  }
  void clip_col() {
    QFETCH(QString, text);
    QFETCH(int, wpx);
    QFETCH(double, scale);
    QFETCH(QString, cell);
    // The last argument is the width of one character in pixels. Passing 14 directly keeps the
    // expected cells independent of the fonts on the machine.
    QCOMPARE(qs(ResultsList::_clip_col(u32(text), wpx, scale, 14)), cell);
  }

  // The pad is the number of characters shown on each side of the match: half of what the visible
  // width leaves beside it, rounded down, and at least 4. In the wide case 30 characters fit, the
  // match takes 4, and (30 - 4) / 2 = 13.
  void snippet_pad_data() {
    QTest::addColumn<int>("match_len");
    QTest::addColumn<int>("view_width");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("pad");
    // "字" is 14 pixels wide.
    QTest::newRow("wide view") << 4 << 800 << 1.0 << 13;              // (800-16-360)/14 = 30
    // Up to 400 pixels the view's own width is not used; a fixed 520 pixels, times the scale,
    // takes its place. That gives 36 characters and (36 - 2) / 2 = 17.
    QTest::newRow("400 pixels is not wide") << 2 << 400 << 1.0 << 17;  // (520-16)/14 = 36
    // A width of 0 falls under the same limit of 400, so it gives the same 17 and not a negative
    // number.
    QTest::newRow("width unknown") << 2 << 0 << 1.0 << 17;
    QTest::newRow("just wide, at least 8 visible") << 2 << 401 << 1.0 << 4;  // 25/14 = 1 -> 8 -> 3 -> 4
    // 30 visible characters less a match of 40 is below zero; the lower bound of 4 still leaves
    // some context around the match.
    QTest::newRow("long match, at least 4") << 40 << 800 << 1.0 << 4;
    QTest::newRow("odd remainder rounds down") << 3 << 800 << 1.0 << 13;
    // Scale 2 doubles the 360 pixels taken off for the columns before the snippet, but not the 16
    // pixels of margin: 264 / 14 = 18, and (18 - 2) / 2 = 8.
    QTest::newRow("scaled") << 2 << 1000 << 2.0 << 8;                        // (1000-16-720)/14 = 18
    // 401 - 16 - 720 is negative, so the count is raised to 8 characters, and with an empty match
    // half of that is 4.
    QTest::newRow("negative visible width") << 0 << 401 << 2.0 << 4;        // 8 characters
    // 520 * 1.5 = 780 pixels replace the real width, and (54 - 2) / 2 = 26.
    QTest::newRow("narrow view, scaled") << 2 << 300 << 1.5 << 26;          // floor(780-16)/14 = 54
  }
  void snippet_pad() {
    QFETCH(int, match_len);
    QFETCH(int, view_width);
    QFETCH(double, scale);
    QFETCH(int, pad);
    QCOMPARE(ResultsList::_snippet_pad(match_len, view_width, scale, 14), pad);
  }

  void make_snippet_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<Span>>("spans");
    QTest::addColumn<int>("pad");
    QTest::addColumn<QString>("snippet");
    QTest::addColumn<int>("hl_start");  // -1: no highlight
    QTest::addColumn<int>("hl_end");
    const QString az = QStringLiteral("ABCDEFGHIJKLMNOPQRST");  // 20 characters, line 0
    const QString long_head = QString(130, QLatin1Char('x'));
    // A span of one character does not fit an empty line, so there is no match to highlight and
    // the snippet is empty too.
    QTest::newRow("empty line") << "" << QList<Span>{{0, 0, 1}} << 3 << "" << -1 << -1;
    // The window is the match plus the pad on both sides, here 2 + 2 * 3 = 8 characters. At the
    // start of the line the part that finds no room in front is added behind, so 8 characters are
    // still shown.
    QTest::newRow("match at the start") << az << QList<Span>{{0, 0, 2}} << 3 << "ABCDEFGH…" << 0 << 2;
    // The window is pushed back from the end of the line to characters 12 to 20. The match at 18
    // lands on 18 - 12 + 1 = 7, the 1 being the ellipsis in front.
    QTest::newRow("match at the end") << az << QList<Span>{{0, 18, 20}} << 3 << "…MNOPQRST" << 7 << 9;
    // Room on both sides: characters 6 to 14 are shown with an ellipsis at each end, and the match
    // starts at 9 - 6 + 1 = 4.
    QTest::newRow("match in the middle") << az << QList<Span>{{0, 9, 11}} << 3 << "…GHIJKLMN…" << 4 << 6;
    QTest::newRow("odd context rounds the front down") << az << QList<Span>{{0, 10, 13}} << 3 << "…HIJKLMNOP…" << 4
                                                       << 7;
    // A window of 8 covers the whole line of 5, so no ellipsis is added and the highlight keeps
    // the positions of the span.
    QTest::newRow("line shorter than the window") << "ABCDE" << QList<Span>{{0, 1, 3}} << 3 << "ABCDE" << 1 << 3;
    // The spans passed over are one on another line, an empty one, and one that ends past the 20
    // characters. {0, 9, 11} comes next and is taken, although {0, 0, 2} after it lies further
    // left.
    QTest::newRow("first fitting span of the line in list order")
        << az << QList<Span>{{1, 0, 2}, {0, 5, 5}, {0, 3, 25}, {0, 9, 11}, {0, 0, 2}} << 3 << "…GHIJKLMN…" << 4 << 6;
    // The cut at 120 adds no ellipsis, unlike the cuts around a match.
    QTest::newRow("no span on the line: head of 120") << long_head << QList<Span>{{1, 0, 2}} << 3
                                                      << QString(120, QLatin1Char('x')) << -1 << -1;
    // The span ends at 4 in a line of 3 characters. It is dropped as a whole, not shortened to
    // fit.
    QTest::newRow("no fitting span on a short line") << "ABC" << QList<Span>{{0, 2, 4}} << 3 << "ABC" << -1 << -1;
    // In characters the match A is at 2 and the window runs from 1 to 4, so the highlight is 2 to
    // 3 with the ellipsis counted. These are still character positions; view_pos turns them into
    // positions of the view.
    QTest::newRow("characters above U+FFFF count once") << "𠀀𠀁ABC" << QList<Span>{{0, 2, 3}} << 1 << "…𠀁AB…" << 2
                                                        << 3;
  }
  void make_snippet() {
    QFETCH(QString, text);
    QFETCH(QList<Span>, spans);
    QFETCH(int, pad);
    QFETCH(QString, snippet);
    QFETCH(int, hl_start);
    QFETCH(int, hl_end);
    // Holds the length the callback was last asked about; -1 means that it was not called.
    int64_t asked = -1;
    // The 0 is the line the text stands for, and spans with another line are skipped. The pad
    // comes through a callback because it depends on the length of the match, which is known once
    // a span has been chosen.
    const auto got = ResultsList::_make_snippet(u32(text), std::vector<Span>(spans.begin(), spans.end()), 0,
                                                [&](int64_t m) {
                                                  asked = m;
                                                  return pad;
                                                });
    QCOMPARE(qs(got.text), snippet);
    QCOMPARE(got.hl.has_value(), hl_start >= 0);
    if (got.hl) {
      QCOMPARE(got.hl->first, int64_t{hl_start});
      QCOMPARE(got.hl->second, int64_t{hl_end});
      // The context is asked for the length of the chosen match.
      QCOMPARE(asked, int64_t{hl_end - hl_start});
    }
  }

  // Turns a position in characters into one in UTF-16 units, the count Qt's text classes use. The
  // text is A𠀀B𠀁C, 5 characters in 7 units, so position 4 lies after 1 + 2 + 1 + 2 = 6 units.
  void view_positions_data() {
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("view");
    QTest::newRow("negative unchanged") << -2 << -2;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("before the first astral") << 1 << 1;
    QTest::newRow("after one astral") << 2 << 3;
    QTest::newRow("after two astrals") << 4 << 6;
    // A position past the end still gets one extra unit for each of the two wide characters: 9 + 2
    // = 11. It is not cut to the length of the text.
    QTest::newRow("past the end counts all") << 9 << 11;
  }
  void view_positions() {
    QFETCH(int, p);
    QFETCH(int, view);
    QCOMPARE(ResultsList::view_pos(u32(QStringLiteral("A𠀀B𠀁C")), p), int64_t{view});
  }

  // Hits found by the engine across line breaks, through variants, beside
  // characters above U+FFFF, in a very long line and in a line that holds a
  // paragraph separator: one row each, its cells, its match highlighted
  // exactly, and the cursor row painted over it.
  void rows_from_search_hits() {
    AppFixture fx;
    // 602 characters with the match at 300, far enough from both ends that the snippet has to be
    // cut on each side.
    const QString long_line = QString(300, QChar(0x5929)) + QStringLiteral("龍鳳") + QString(300, QChar(0x5730));
    seed_library(fx.paths(), {
        {QStringLiteral("经部"), QStringLiteral("论语.txt"),
         QStringLiteral("學而時習之，不亦說乎？\n有朋自遠方來，不亦樂乎？\n").toUtf8()},
        {QStringLiteral("𠂇部"), QStringLiteral("𠮷書.txt"), QStringLiteral("𠀀𠀁甲乙丙丁\n").toUtf8()},
        {QString(), QStringLiteral("長卷.txt"), (long_line + QStringLiteral("\n")).toUtf8()},
        {QString(), QStringLiteral("段落.txt"), QStringLiteral("子曰\u2029學而時習之\n").toUtf8()},
    });
    ReaderApp& app = big_window(fx);
    // The short lines below are compared whole, so the view must be wide enough that their
    // snippets are not cut.
    QVERIFY(app.results->view()->width() > 700);
    quillora::Connection& conn = quillora::get_conn(app.db_path());
    // The character map is what lets the simplified 学而 find 學而 in the texts.
    const quillora::CharMap cmap(conn);
    std::vector<SearchHit> hits;
    int64_t total = 0;
    // 学而 is found in two books and the other queries once each, which makes five hits in four
    // books. The hits stay in the order of the queries, and the row numbers used below rely on
    // that.
    for (const char* q : {"說乎有朋", "学而", "甲乙", "龍鳳"}) {
      quillora::SearchResult r = quillora::search(conn, cmap, q);
      total += r.total;
      for (SearchHit& h : r.hits) hits.push_back(std::move(h));
    }
    QCOMPARE(hits.size(), size_t{5});
    QVERIFY(hits[0].spans.size() == 2);  // across the line break

    // The search panel is set to another mode than the one passed with the results, so a list that
    // read the panel instead of its argument would fail the check on the held mode.
    app.search_panel->rad_phrase->setChecked(true);
    app.results->_show_content_results(QStringLiteral("混合"), hits, total, 0.1234, QStringLiteral("unordered"));
    QCOMPARE(app.results->held().mode, QStringLiteral("unordered"));  // the mode the search ran in
    QCOMPARE(app.results->held().query, QStringLiteral("混合"));
    QCOMPARE(app.results->held().total, total);
    QCOMPARE(app.results->held().hits, hits);
    QCOMPARE(app.status->text(), QStringLiteral("「混合」耗时 0.12 秒，共 4 本书、5 条结果"));
    QCOMPARE(fx.dialogs->take(), QStringList());

    ResultsList& list = *app.results;
    const QStringList rows = blocks(list.view());
    QCOMPARE(rows.size(), 5);
    QCOMPARE(app.results->rows().size(), size_t{5});
    for (int i = 0; i < 5; ++i) {
      const SearchHit& h = hits[static_cast<size_t>(i)];
      const ResultRow& r = app.results->rows().at(i);
      QCOMPARE(r.fid, h.fid);
      QCOMPARE(r.line, h.line);
      QCOMPARE(r.spans, h.spans);
      const QStringList cells = rows[i].split(QLatin1Char('\t'));
      QCOMPARE(cells.size(), 4);
      // Hits count lines from 0 and the cell shows them from 1.
      QCOMPARE(cells[2], QString::number(h.line + 1));
      // The highlight covers exactly the matched characters of the line.
      const Span& first = h.spans.front();
      // Spans count characters, so the text is cut as UTF-32. Cutting the QString with the same
      // numbers would go wrong after the first character above U+FFFF.
      const QString matched =
          qs(QString::fromStdString(h.text).toStdU32String().substr(first.start, first.end - first.start));
      QVERIFY(list._res_hl_ranges.count(i));
      // These ranges are in UTF-16 units from the start of the row, its folder, name and line
      // cells included, so they can be used on the block's text directly.
      const auto [s, e] = list._res_hl_ranges.at(i);
      // The view replaces some characters for display, so the matched text goes through the same
      // replacement before the two are compared.
      QCOMPARE(rows[i].mid(s, e - s), ReadOnlyTextView::display_text(matched));
      const QTextBlock block = list.view()->document()->findBlockByNumber(i);
      QCOMPARE(marked(block), (QList<std::pair<int, int>>{{s, e}}));
    }
    QCOMPARE(rows[0], QStringLiteral("经部\t论语.txt\t1\t學而時習之，不亦說乎？"));
    // Folder, name and line with their tabs take 3 + 7 + 2 = 12 units, and 說 is 8 characters into
    // the line: 12 + 8 = 20.
    QCOMPARE(list._res_hl_ranges.at(0), std::make_pair(20, 22));
    // The paragraph separator is shown as ¶. Left as it is, it would split the row into two
    // blocks, and the block numbers would no longer be row numbers. The tab in front belongs to
    // the empty folder cell.
    QCOMPARE(rows[2], QStringLiteral("\t段落.txt\t1\t子曰¶學而時習之"));
    // Folder, name and snippet each hold characters above U+FFFF before the
    // match: 14 characters ahead of it, four of them two units long.
    QCOMPARE(rows[3], QStringLiteral("𠂇部\t𠮷書.txt\t1\t𠀀𠀁甲乙丙丁"));
    QCOMPARE(list._res_hl_ranges.at(3), std::make_pair(18, 20));
    QVERIFY(rows[4].endsWith(QStringLiteral("…")));
    QVERIFY(rows[4].split(QLatin1Char('\t'))[3].startsWith(QStringLiteral("…")));
    QVERIFY(rows[4].size() < long_line.size());

    // The cursor row: the whole row, and its match above it.
    list._set_res_cursor(3);
    QCOMPARE(app.results->cursor(), std::optional<int>(3));
    // The order of the two selections matters: the match comes after the row so that its colour is
    // painted over the row's.
    const QList<QTextEdit::ExtraSelection> sel = list.view()->extraSelections();
    QCOMPARE(sel.size(), 2);
    QCOMPARE(sel[0].cursor.selectedText(), rows[3]);
    QCOMPARE(sel[0].format.foreground().color(), QColor(QStringLiteral("#ffffff")));
    QCOMPARE(sel[1].cursor.selectedText(), QStringLiteral("甲乙"));
    QCOMPARE(sel[1].format.foreground().color(), QColor(QStringLiteral("#FFD700")));
    // A screen reader's edit is undone with the matches and the cursor
    // row as they were.
    QAccessibleEditableTextInterface* edit =
        QAccessible::queryAccessibleInterface(list.view())->editableTextInterface();
    QVERIFY(edit != nullptr);
    // Row 0 is 23 units long, so deleting 30 also removes the break after it and part of row 1.
    // The undo has to bring back blocks as well as characters.
    edit->deleteText(0, 30);
    // Polled, so the test passes whether the text is put back at once or later from the event
    // loop.
    QTRY_COMPARE(blocks(list.view()), rows);
    QTRY_COMPARE(marked(list.view()->document()->findBlockByNumber(3)),
                 (QList<std::pair<int, int>>{list._res_hl_ranges.at(3)}));
    QCOMPARE(list.view()->extraSelections().size(), 2);
    QCOMPARE(list.view()->extraSelections()[1].cursor.selectedText(), QStringLiteral("甲乙"));
    // The rows are 0 to 4. A number outside them leaves the cursor and its selections alone; it
    // does not clear them.
    list._set_res_cursor(5);  // not a row
    QCOMPARE(app.results->cursor(), std::optional<int>(3));
    QCOMPARE(list.view()->extraSelections()[0].cursor.selectedText(), rows[3]);

    // A new search replaces the rows and forgets the cursor.
    list._res_moved = true;
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(2), 2, 1.0, QStringLiteral("phrase"));
    QCOMPARE(blocks(list.view()).size(), 2);
    QCOMPARE(app.results->cursor(), std::nullopt);
    QVERIFY(!list._res_moved);
    QVERIFY(list.view()->extraSelections().isEmpty());
    QCOMPARE(list._res_hl_ranges.size(), size_t{2});
  }

  // The header cells over the columns of the rows, the scrollbar at the
  // right, the view without a frame.
  void layout_of_the_list() {
    AppFixture fx;
    ReaderApp& app = big_window(fx);
    app.results->_show_content_results(QStringLiteral("甲"),
                              {make_hit(1, 0, QStringLiteral("甲乙丙丁"), {{0, 1, 3}}, QStringLiteral("书"),
                                        QStringLiteral("经")),
                               make_hit(1, 4, QStringLiteral("甲戊"), {{4, 0, 1}}, QStringLiteral("书"),
                                        QStringLiteral("经"))},
                              2, 0.1, QStringLiteral("phrase"));
    ResultsList& list = *app.results;
    ReadOnlyTextView* view = list.view();
    // Rounds down after scaling, so that the expected pixels are whole numbers at a fractional
    // scale too.
    auto px = [&](int unscaled) { return static_cast<int>(std::floor(unscaled * app._dpi_scale)); };
    QCOMPARE(list.header()->height(), px(22));
    QCOMPARE(list.header()->width(), view->width());
    const QList<QLabel*> cells = list.header()->findChildren<QLabel*>();
    QCOMPARE(cells.size(), 4);
    // The start of each column before scaling; the fourth has no fixed width and takes what is
    // left of the header, as the check after the loop shows.
    const int starts[] = {0, px(140), px(300), px(360)};
    for (int k = 0; k < 4; ++k) QCOMPARE(cells[k]->x(), starts[k]);
    QCOMPARE(cells[3]->x() + cells[3]->width(), list.header()->width());
    QCOMPARE(view->frameShape(), QFrame::NoFrame);
    QScrollBar* bar = view->verticalScrollBar();
    // Two rows do not fill the view, so the bar is visible even when there is nothing to scroll.
    QVERIFY(bar->isVisible());
    QCOMPARE(bar->width(), px(20));
    QCOMPARE(bar->mapTo(view, QPoint(bar->width(), 0)).x(), view->width());
    QVERIFY(view->viewport()->geometry().right() < bar->mapTo(view, QPoint(0, 0)).x());
    // Each cell of a row starts at its header cell, 4 pixels in.
    const QString row = view->document()->findBlockByNumber(0).text();
    QCOMPARE(row, QStringLiteral("经\t书\t1\t甲乙丙丁"));
    // Column 0 is left out because no tab stands before it to find its start by.
    for (int k = 1; k < 4; ++k) {
      QTextCursor c(view->document());
      int tab = -1;
      // Finds the k-th tab. In this row the tabs are at 1, 3 and 5, so for k = 2 the loop stops at
      // 3 and the cell starts at 4.
      for (int n = 0; n < k; ++n) tab = static_cast<int>(row.indexOf(QLatin1Char('\t'), tab + 1));
      c.setPosition(tab + 1);
      // The text position is relative to the viewport and the cell position to the header, so both
      // are mapped to the list before they are compared.
      const int x = view->viewport()->mapTo(&list, view->cursorRect(c).topLeft()).x();
      QCOMPARE(x, list.header()->mapTo(&list, cells[k]->pos()).x() + 4);
    }
    // Rows stand 3 pixels below the one before and 2 above the next.
    const QRect first = view->cursorRect(QTextCursor(view->document()->findBlockByNumber(0)));
    const QRect second = view->cursorRect(QTextCursor(view->document()->findBlockByNumber(1)));
    QCOMPARE(first.top(), px(3));
    // The step between two rows is the text height plus the gap below one row and the gap above
    // the next.
    QCOMPARE(second.top() - first.top(), first.height() + px(3) + px(2));
  }

  void summary_of_a_search_data() {
    QTest::addColumn<int>("previous");  // hits held from the search before
    QTest::addColumn<int>("held");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    QTest::newRow("no hits") << 0 << 0 << qint64{0} << 0 << "「甲」耗时 1.50 秒，共 0 本书、0 条结果"
                             << QStringList{QStringLiteral("information|检索无结果|当前检索无结果，请留意检索关键词是否正确，"
                                                           "切换关键词后再重新检索！")};
    // 1000 hits are the most that are shown at once, and here they are the whole result, so the
    // status has no note about a part being shown. Hit 999 is in book 999 / 3 + 1 = 334.
    QTest::newRow("exactly 1000") << 0 << 1000 << qint64{1000} << 1000 << "「甲」耗时 1.50 秒，共 334 本书、1000 条结果"
                                  << QStringList();
    QTest::newRow("1001") << 0 << 1001 << qint64{1001} << 1000
                          << "「甲」耗时 1.50 秒，共 334 本书、1001 条结果（仅显示前 1000 条）" << QStringList();
    // Books are counted over the held hits, 99999 / 3 + 1 = 33334, while the number of results is
    // the total of the search, which can be larger than what is held.
    QTest::newRow("more found than held") << 0 << 100000 << qint64{250000} << 1000
                                          << "「甲」耗时 1.50 秒，共 33334 本书、250000 条结果（仅显示前 1000 条）"
                                          << QStringList();
    // The note in the status depends on the total, the extra line on the held hits. Here all 5
    // held hits are rows, so the note appears without a line offering more.
    QTest::newRow("total above the rows held") << 0 << 5 << qint64{9} << 5
                                               << "「甲」耗时 1.50 秒，共 2 本书、9 条结果（仅显示前 5 条）" << QStringList();
    QTest::newRow("no hits after many") << 100000 << 0 << qint64{0} << 0 << "「甲」耗时 1.50 秒，共 0 本书、0 条结果"
                                        << QStringList{QStringLiteral("information|检索无结果|当前检索无结果，请留意检索关键词是否正确，"
                                                                      "切换关键词后再重新检索！")};
    QTest::newRow("few after many") << 100000 << 5 << qint64{5} << 5 << "「甲」耗时 1.50 秒，共 2 本书、5 条结果"
                                    << QStringList();
  }
  void summary_of_a_search() {
    QFETCH(int, previous);
    QFETCH(int, held);
    QFETCH(qint64, total);
    QFETCH(int, rows);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    AppFixture fx;
    ReaderApp& app = fx.start();
    settle(app);
    if (previous > 0) {
      app.results->_show_content_results(QStringLiteral("乙"), simple_hits(previous), previous, 1.0, QStringLiteral("phrase"));
      // Gives the earlier search a cursor, so the check for no cursor at the end means something,
      // and takes its dialogs so they are not counted with those of the second search.
      app.results->_set_res_cursor(2);
      fx.dialogs->take();
    }
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(held), total, 1.5, QStringLiteral("phrase"));
    QCOMPARE(app.status->text(), status);
    QCOMPARE(fx.dialogs->take(), boxes);
    QCOMPARE(app.results->rows().size(), size_t(rows));
    // Hits held beyond the rows are offered on one more line.
    QCOMPARE(app.results->view()->document()->blockCount(), std::max(rows + (held > rows ? 1 : 0), 1));
    QCOMPARE(app.results->held().hits.size(), size_t(held));
    QCOMPARE(app.results->held().total, total);
    QCOMPARE(app.results->cursor(), std::nullopt);
    QCOMPARE(app.results->_res_hl_ranges.size(), size_t(rows));
  }

  // Steps: R Right, L Left, U Up, D Down, E Return, C<n> click on row n,
  // W<n> double click on row n, B click below the last row.
  void keys_and_clicks_data() {
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("cursor");  // -1: none
    QTest::addColumn<bool>("moved");
    QTest::newRow("Right steps through the rows") << 8 << "R R R" << "0 1 2" << 2 << false;
    QTest::newRow("Right at the last row opens it again") << 3 << "R R R R" << "0 1 2 2" << 2 << false;
    // The click sets the flag, so the first Right opens row 5 without stepping. That clears the
    // flag and the second Right goes on to 6.
    QTest::newRow("click, then Right opens that row, then the next") << 8 << "C5 R R" << "5 6" << 6 << false;
    QTest::newRow("click opens nothing") << 8 << "C5" << "" << 5 << true;
    QTest::newRow("Down from no cursor") << 8 << "D" << "" << 0 << true;
    QTest::newRow("Down, then Right opens row 0") << 8 << "D R" << "0" << 0 << false;
    QTest::newRow("Up without a cursor") << 8 << "U" << "" << -1 << false;
    // Up has nowhere to go from row 0, so it neither moves the cursor nor sets the flag.
    QTest::newRow("Up on row 0") << 8 << "R U" << "0" << 0 << false;
    // Right opens row 7 and clears the flag. Down then finds no row below, and the flag stays
    // clear.
    QTest::newRow("Down on the last row") << 8 << "C7 R D" << "7" << 7 << false;
    QTest::newRow("Up after a click, then Right") << 8 << "C5 U R" << "4" << 4 << false;
    QTest::newRow("Left from no cursor") << 8 << "L" << "0" << 0 << false;
    QTest::newRow("Left stays at row 0") << 8 << "L L" << "0 0" << 0 << false;
    // Left steps back to 2 and opens it but leaves the flag from the click set, so the Right after
    // it opens 2 again and not 3.
    QTest::newRow("Left keeps the moved flag") << 8 << "C3 L R" << "2 2" << 2 << false;
    QTest::newRow("Return opens the cursor row") << 8 << "C4 E" << "4" << 4 << true;
    QTest::newRow("Return keeps the moved flag") << 8 << "C4 E R" << "4 4" << 4 << false;
    QTest::newRow("Return without a cursor") << 8 << "E" << "" << -1 << false;
    // The double click opens row 2 without setting the flag, so Right goes to 3 instead of opening
    // 2 a second time.
    QTest::newRow("double click opens, moved flag kept") << 8 << "W2 R" << "2 3" << 3 << false;
    QTest::newRow("click below the last row") << 3 << "B" << "" << -1 << false;
    QTest::newRow("empty list") << 0 << "R L U D E B" << "" << -1 << false;
  }
  void keys_and_clicks() {
    QFETCH(int, rows);
    QFETCH(QString, steps);
    QFETCH(QString, opened);
    QFETCH(int, cursor);
    QFETCH(bool, moved);
    AppFixture fx;
    ReaderApp& app = big_window(fx);
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(rows), rows, 0.1, QStringLiteral("phrase"));
    // The case without rows brings up the box for a search without results; it is taken here so
    // that the check at the end sees just what the steps caused.
    fx.dialogs->take();
    ResultsList& list = *app.results;
    ReadOnlyTextView* view = list.view();
    QWidget* viewport = view->viewport();
    QSignalSpy opens(&list, &ResultsList::row_opened);
    // The keyboard elsewhere: every key and click hands it to the list.
    QApplication::setActiveWindow(&app);
    app.search_panel->ent_content_query->setFocus();
    QTRY_VERIFY(app.search_panel->ent_content_query->hasFocus());

    // Scrolls the row into view first, since its rectangle is in viewport positions and a click
    // outside the viewport would miss it.
    auto centre_of = [&](int row) {
      list._res_see(row);
      return list.row_rect(row).center();
    };
    for (const QString& step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QChar kind = step[0];
      if (kind == QLatin1Char('C')) {
        QTest::mouseClick(viewport, Qt::LeftButton, {}, centre_of(step.mid(1).toInt()));
      } else if (kind == QLatin1Char('W')) {
        // The double click alone, without the click that comes before it.
        const QPoint at = centre_of(step.mid(1).toInt());
        QMouseEvent dbl(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                        {});
        QApplication::sendEvent(viewport, &dbl);
      } else if (kind == QLatin1Char('B')) {
        // Two pixels above the bottom of the viewport, which is below the three rows of this case.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(10, viewport->height() - 2));
      } else {
        // Any letter not named here, which in these steps is E, becomes Return.
        const Qt::Key key = kind == QLatin1Char('R')   ? Qt::Key_Right
                            : kind == QLatin1Char('L') ? Qt::Key_Left
                            : kind == QLatin1Char('U') ? Qt::Key_Up
                            : kind == QLatin1Char('D') ? Qt::Key_Down
                                                       : Qt::Key_Return;
        QTest::keyClick(view, key);
      }
    }
    QStringList got;
    for (const QList<QVariant>& call : opens) got << QString::number(call[0].toInt());
    QCOMPARE(got.join(QLatin1Char(' ')), opened);
    QCOMPARE(app.results->cursor(), cursor < 0 ? std::nullopt : std::optional<int>(cursor));
    QCOMPARE(list._res_moved, moved);
    // The cursor and the highlighted row are kept separately, so both are checked; without a
    // cursor there is no selection to look at.
    if (cursor >= 0) QCOMPARE(view->extraSelections()[0].cursor.block().blockNumber(), cursor);
    if (!steps.isEmpty()) QVERIFY(view->hasFocus());
    // Nothing the input did changed the rows' text.
    QCOMPARE(view->toPlainText(), view->shown_text());
    QCOMPARE(fx.dialogs->take(), QStringList());
  }

  // Every held hit can be reached: the line under the rows offers the next
  // 1,000, and Return, a click or Right on it shows them; the first rows
  // stay as they were.
  void more_rows_reach_every_held_hit() {
    AppFixture fx;
    ReaderApp& app = big_window(fx);
    // Three different numbers are in play: 9000 found, 2500 held and 1000 shown. The offer counts
    // up to what is held, the status up to what was found.
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(2500), 9000, 0.1, QStringLiteral("phrase"));
    fx.dialogs->take();
    ResultsList& list = *app.results;
    ReadOnlyTextView* view = list.view();
    QWidget* viewport = view->viewport();
    const QString first_row = view->document()->findBlockByNumber(0).text();
    QCOMPARE(app.results->rows().size(), size_t{1000});
    QCOMPARE(view->document()->lastBlock().text(), QStringLiteral("显示后 1000 条（共 2500 条）"));
    QCOMPARE(app.status->text(), QStringLiteral("「甲」耗时 0.10 秒，共 834 本书、9000 条结果（仅显示前 1000 条）"));

    // End goes to the offer, Return takes it: the cursor on the first new
    // row, nothing opened.
    QSignalSpy opens(&list, &ResultsList::row_opened);
    QTest::keyClick(view, Qt::Key_End);
    // On the offer the list has a current line but no cursor row, so cursor() is empty although
    // the view shows where the user is.
    QVERIFY(list.more_row_current());
    QCOMPARE(app.results->cursor(), std::nullopt);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(app.results->rows().size(), size_t{2000});
    QCOMPARE(app.results->cursor(), std::optional<int>(1000));
    QVERIFY(!list.more_row_current());
    QCOMPARE(opens.size(), 0);
    // 2000 rows and the offer for the 500 hits that are left.
    QCOMPARE(view->document()->blockCount(), 2001);
    QCOMPARE(view->document()->lastBlock().text(), QStringLiteral("显示后 500 条（共 2500 条）"));
    QCOMPARE(app.status->text(), QStringLiteral("「甲」耗时 0.10 秒，共 834 本书、9000 条结果（仅显示前 2000 条）"));
    QCOMPARE(view->document()->findBlockByNumber(0).text(), first_row);
    // The new rows are rows like the first: their matches marked, their
    // targets the hits'.
    QCOMPARE(marked(view->document()->findBlockByNumber(1500)),
             (QList<std::pair<int, int>>{list._res_hl_ranges.at(1500)}));
    QCOMPARE(view->document()->findBlockByNumber(1500).text().mid(list._res_hl_ranges.at(1500).first, 2),
             QStringLiteral("乙丙"));
    QCOMPARE(app.results->rows().at(1500).line, 1500);
    QCOMPARE(list._res_hl_ranges.size(), size_t{2000});

    // Down from the last row reaches the offer; Right on it shows the rest
    // and opens the first of them.
    list._set_res_cursor(1999);
    QTest::keyClick(view, Qt::Key_Down);
    QVERIFY(list.more_row_current());
    // Leaving the offer upwards returns to the last row, not to the place the cursor had earlier.
    QTest::keyClick(view, Qt::Key_Up);
    QCOMPARE(app.results->cursor(), std::optional<int>(1999));
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(app.results->rows().size(), size_t{2500});
    QCOMPARE(opens.size(), 1);
    // Return on the offer opened nothing, but Right also opens the first row it added, which is
    // the block where the offer stood.
    QCOMPARE(opens[0][0].toInt(), 2000);
    QVERIFY(!list.has_more_row());
    // With every held hit shown the offer is gone, so blocks and rows are equal in number.
    QCOMPARE(view->document()->blockCount(), 2500);
    QCOMPARE(view->toPlainText(), view->shown_text());
    fx.dialogs->take();

    // A click on the offer, as a double click, extends once and opens
    // nothing.
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(2500), 2500, 0.1, QStringLiteral("phrase"));
    opens.clear();
    // Rows count from 0, so with 1000 rows shown, 1000 is the number of the offer's line.
    list._res_see(1000);
    const QPoint at = list.row_rect(1000).center();
    // The first press already puts a result row where the offer was, so the rest of the double
    // click lands on that row. It must neither open it nor add a further batch.
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    QCOMPARE(app.results->rows().size(), size_t{2000});
    QCOMPARE(opens.size(), 0);
    QCOMPARE(app.status->text(), QStringLiteral("「甲」耗时 0.10 秒，共 834 本书、2500 条结果（仅显示前 2000 条）"));
  }

  // PageUp / PageDown move the cursor a view's height of rows; Home, End
  // and with Ctrl the same to the first and last row. Nothing opens.
  void paging_keys() {
    AppFixture fx;
    ReaderApp& app = big_window(fx);
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(300), 300, 0.1, QStringLiteral("phrase"));
    fx.dialogs->take();
    ResultsList& list = *app.results;
    ReadOnlyTextView* view = list.view();
    // A page is one row less than fits in the viewport, so one row of the old page stays in sight.
    const int page = view->viewport()->height() / list.row_rect(0).height() - 1;
    QVERIFY(page > 2);
    QSignalSpy opens(&list, &ResultsList::row_opened);
    struct Step {
      Qt::Key key;
      Qt::KeyboardModifiers mods;
      int cursor;
    };
    // With no cursor PageDown counts from just above row 0 and lands on page - 1; from there a
    // page is added or taken off. Moves past either end stop at 0 or 299.
    const Step steps[] = {{Qt::Key_PageDown, {}, page - 1},        {Qt::Key_PageDown, {}, 2 * page - 1},
                          {Qt::Key_PageUp, {}, page - 1},          {Qt::Key_PageUp, {}, 0},
                          {Qt::Key_PageUp, {}, 0},                 {Qt::Key_End, {}, 299},
                          {Qt::Key_PageDown, {}, 299},             {Qt::Key_Home, {}, 0},
                          {Qt::Key_End, Qt::ControlModifier, 299}, {Qt::Key_Home, Qt::ControlModifier, 0}};
    for (const Step& step : steps) {
      QTest::keyClick(view, step.key, step.mods);
      QCOMPARE(app.results->cursor(), std::optional<int>(step.cursor));
      // Also holds for the steps that stay on the same row, such as PageUp on row 0, since they
      // leave the flag set.
      QVERIFY(list._res_moved);
    }
    QCOMPARE(opens.size(), 0);
    // Right then opens the row the keys chose.
    QTest::keyClick(view, Qt::Key_End);
    // The flag is set by End, so Right opens row 299 itself; it would otherwise look for a row
    // after it.
    QTest::keyClick(view, Qt::Key_Right);
    QCOMPARE(opens.size(), 1);
    QCOMPARE(opens[0][0].toInt(), 299);
    fx.dialogs->take();
  }

  void wheel_data() {
    QTest::addColumn<QList<int>>("deltas");
    QTest::addColumn<int>("value");
    // A notch is a delta of 120 and moves the bar by 3. Parts of a notch are rounded down, towards
    // scrolling down: -30 / 120 becomes -1, but 30 / 120 becomes 0.
    QTest::newRow("one notch down") << QList<int>{-120} << 3;
    QTest::newRow("two notches down") << QList<int>{-240} << 6;
    QTest::newRow("down and up") << QList<int>{-240, 120} << 3;
    QTest::newRow("small step down rounds to a notch") << QList<int>{-30} << 3;
    // Scrolls down first, because at the top an upward step could not move the bar and the case
    // would prove nothing.
    QTest::newRow("small step up does not scroll") << QList<int>{-240, 30} << 6;
  }
  void wheel() {
    QFETCH(QList<int>, deltas);
    QFETCH(int, value);
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    settle(app);
    app.results->_show_content_results(QStringLiteral("甲"), simple_hits(200), 200, 0.1, QStringLiteral("phrase"));
    QWidget* viewport = app.results->view()->viewport();
    QScrollBar* bar = app.results->view()->verticalScrollBar();
    QCOMPARE(bar->value(), 0);
    for (int delta : deltas) {
      const QPointF at(10, 10);
      // The pixel delta is left empty, so the angle delta alone decides how far the list scrolls.
      QWheelEvent ev(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
      QApplication::sendEvent(viewport, &ev);
    }
    QCOMPARE(bar->value(), value);
  }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the output of moc
// has to be included after it for the test to link.
QUILLORA_APP_TEST_MAIN(ResultsListTest)
#include "results_list_test.moc"
