// The reading pane: the marks of a hit against its spans, the centring of
// the first segment (also deep in a long wrapped line, and when the window
// is not on the screen yet), stepping between hits within one book and
// across books, the match label, hits whose book is gone or whose id now
// names another book, a failed opening, and the tree's double click.

#include <cstdlib>
#include <string>
#include <vector>

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTreeWidget>

#include <QClipboard>
#include <QGuiApplication>

#include "widgets/display_pieces.h"
#include "panels/library_panel.h"
#include "panels/reading_menu.h"
#include "panels/results_list.h"
#include "quillora/charmap.h"
#include "quillora/library.h"
#include "quillora/search.h"
#include "widgets/read_only_text.h"
#include "panels/reading_pane.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;
using Mark = ReadingPane::Mark;

namespace {

QStringList repeated(const QString& line, int n) {
  QStringList out;
  for (int k = 0; k < n; ++k) out << line;
  return out;
}

// The first book: filler rows around the rows that the cases search.
constexpr int HEAD = 150;
QStringList analects_lines() {
  QString wrapped;
  for (int k = 0; k < 400; ++k) wrapped += QStringLiteral("天地玄黄宇宙洪荒");
  wrapped.insert(wrapped.size() - 40, QStringLiteral("知之為知之"));
  return repeated(QStringLiteral("寒来暑往秋收冬藏"), HEAD) +
         QStringList{
             QStringLiteral("學而時習之，不亦說乎"),        // HEAD + 0
             QStringLiteral("有朋自远方来"),                // HEAD + 1
             QStringLiteral("人不知而不慍"),                // HEAD + 2
             QStringLiteral("𠀀甲𠀁乙學而不思則罔"),        // HEAD + 3: above U+FFFF before the match
             QStringLiteral("前\u2029後温故而知新"),         // HEAD + 4: a paragraph separator in the row
             wrapped,                                       // HEAD + 5: the match near its end
         } +
         repeated(QStringLiteral("日月盈昃辰宿列张"), 150);
}
QStringList mencius_lines() { return repeated(QStringLiteral("闰余成岁律吕调阳"), 300) << QStringLiteral("學而優則仕"); }

QByteArray bytes_of(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toUtf8(); }

// Code-point position p of a line as a position in UTF-16 units.
int units(const QString& line, int64_t p) {
  const std::u32string cps = line.toStdU32String();
  return static_cast<int>(QString::fromStdU32String(cps.substr(0, static_cast<size_t>(p))).size());
}

// A window over the two books, shown.
struct Library {
  AppFixture f;
  int64_t analects = 0;
  int64_t mencius = 0;

  explicit Library(bool shown = true) {
    seed_library(f.paths(), {{QString(), QStringLiteral("论语.txt"), bytes_of(analects_lines())},
                             {QString(), QStringLiteral("孟子.txt"), bytes_of(mencius_lines())}});
    ReaderApp& app = shown ? f.start_shown() : f.start();
    settle(app);
    for (const quillora::BookListing& b : quillora::list_books(conn())) {
      (b.name == "论语.txt" ? analects : mencius) = b.id;
    }
  }
  ReaderApp& app() { return *f.app; }
  ReadingPane& pane() { return *f.app->reading; }
  quillora::Connection& conn() { return quillora::get_conn(f.app->db_path()); }

  // Searches as the search panel does and lists the hits as the results
  // list does; the hits.
  std::vector<quillora::SearchHit> show_hits(const QString& query) {
    quillora::SearchResult r = quillora::search(conn(), quillora::load_charmap(conn()), query.toStdString());
    app().results->TEST_held().hits = r.hits;
    app().results->TEST_held().total = r.total;
    app().results->TEST_rows().clear();
    for (size_t k = 0; k < r.hits.size(); ++k) {
      const quillora::SearchHit& h = r.hits[k];
      app().results->TEST_rows()[static_cast<int>(k)] = ResultRow{h.fid, h.line, h.spans, h.name};
    }
    app().results->TEST_set_cursor(std::nullopt);
    return r.hits;
  }
};

// The marks a hit's spans give over the stored lines.
std::vector<Mark> marks_of(const std::vector<quillora::Span>& spans, const QStringList& lines) {
  std::vector<Mark> out;
  for (const quillora::Span& s : spans) {
    const QString& line = lines[static_cast<int>(s.line)];
    out.push_back({QStringLiteral("hl"), static_cast<int>(s.line), units(line, s.start), units(line, s.end)});
  }
  return out;
}

// How far the display line holding document position pos lies from the
// middle of the view, in pixels, and the height of that line.
std::pair<int, int> off_centre(ReadOnlyTextView* view, int pos) {
  QTextCursor c(view->document());
  c.setPosition(pos);
  const QRect r = view->cursorRect(c);
  return {std::abs(r.center().y() - view->viewport()->height() / 2), r.height()};
}

int doc_position(ReadOnlyTextView* view, const Mark& m) {
  return view->document()->findBlockByNumber(m.row).position() + m.start;
}

bool centred(ReadOnlyTextView* view, const Mark& m) {
  const auto [off, height] = off_centre(view, doc_position(view, m));
  return height > 0 && off <= height;
}

}  // namespace

class ReadingPaneTest : public QObject {
  Q_OBJECT

 private slots:
  void marks_follow_spans_and_first_is_centred_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("segments");
    QTest::newRow("across a line break") << QStringLiteral("远方来人不知") << 2;
    QTest::newRow("three lines") << QStringLiteral("說乎有朋自远方来人不") << 3;
    QTest::newRow("variant, above U+FFFF before it") << QStringLiteral("学而不思") << 1;
    QTest::newRow("row with U+2029") << QStringLiteral("温故而知新") << 1;
    QTest::newRow("deep in a long wrapped line") << QStringLiteral("知之為知之") << 1;
  }
  void marks_follow_spans_and_first_is_centred() {
    QFETCH(QString, query);
    QFETCH(int, segments);
    Library lib;
    const std::vector<quillora::SearchHit> hits = lib.show_hits(query);
    QCOMPARE(hits.size(), size_t{1});
    QCOMPARE(hits[0].fid, lib.analects);
    QCOMPARE(hits[0].spans.size(), size_t(segments));

    lib.app().results->show_in_pane(hits[0].line, 0);
    QCOMPARE(lib.app().reading->current_fid(), lib.analects);
    QCOMPARE(lib.pane().lbl_book->text(), QStringLiteral("论语.txt"));
    const std::vector<Mark> expected = marks_of(hits[0].spans, analects_lines());
    QCOMPARE(lib.pane().marks(), expected);
    ReadOnlyTextView* view = lib.pane().text();
    for (const Mark& m : expected) {
      QTextCursor c(view->document());
      c.setPosition(doc_position(view, m));
      c.setPosition(doc_position(view, m) + m.end - m.start, QTextCursor::KeepAnchor);
      QVERIFY(!c.selectedText().isEmpty());
    }
    QTRY_VERIFY(centred(view, expected.front()));
    QTest::qWait(500);  // the corrections are over
    QVERIFY(centred(view, expected.front()));
    if (query == QStringLiteral("知之為知之")) {
      // It is the match's display line, not its row's first one, that is
      // in the middle.
      const auto [row_start_off, height] = off_centre(view, doc_position(view, {QString(), expected.front().row, 0, 0}));
      QVERIFY2(row_start_off > 10 * height, "the match lies far below the row's first display line");
    }
  }

  void stepping_between_hits() {
    Library lib;
    ReaderApp& app = lib.app();
    ReadingPane& pane = lib.pane();
    const std::vector<quillora::SearchHit> hits = lib.show_hits(QStringLiteral("学而"));
    QCOMPARE(hits.size(), size_t{3});
    QCOMPARE(hits[2].fid, lib.mencius);
    QTextDocument* doc = pane.text()->document();

    struct Step {
      int step;
      int row;
      const char* label;
    };
    // Without a cursor the first row; then within the first book; then to
    // the other book; the ends stay where they are.
    const Step steps[] = {{+1, 0, "第 1/3 条"}, {+1, 1, "第 2/3 条"}, {+1, 2, "第 3/3 条"},
                          {+1, 2, "第 3/3 条"}, {-1, 1, "第 2/3 条"}, {-1, 0, "第 1/3 条"},
                          {-1, 0, "第 1/3 条"}};
    int revision = -1;
    for (const Step& s : steps) {
      const std::optional<int64_t> shown = app.reading->current_fid();
      (s.step > 0 ? app.reading->btn_next : app.reading->btn_prev)->click();
      const quillora::SearchHit& hit = hits[static_cast<size_t>(s.row)];
      QCOMPARE(app.results->cursor(), std::optional<int>(s.row));
      QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(hit.fid));
      QCOMPARE(pane.lbl_match->text(), QString::fromUtf8(s.label));
      QCOMPARE(pane.marks(), marks_of(hit.spans, hit.fid == lib.analects ? analects_lines() : mencius_lines()));
      QCOMPARE(pane.text()->document(), doc);
      // The same book is not loaded again.
      if (shown == hit.fid) QCOMPARE(doc->revision(), revision);
      revision = doc->revision();
    }
    // The buttons step from the cursor.
    QTest::mouseClick(pane.btn_next, Qt::LeftButton);
    QCOMPARE(app.results->cursor(), std::optional<int>(1));
    QTest::mouseClick(pane.btn_prev, Qt::LeftButton);
    QCOMPARE(app.results->cursor(), std::optional<int>(0));
    QCOMPARE(pane.lbl_match->text(), QStringLiteral("第 1/3 条"));
    QTRY_VERIFY(centred(pane.text(), pane.marks().front()));
  }

  void match_label_data() {
    QTest::addColumn<int>("all_total");
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("label");
    QTest::newRow("all rows shown") << 3 << 1 << QStringLiteral("第 2/3 条");
    QTest::newRow("more hits than rows") << 5000 << 0 << QStringLiteral("搜索结果总 5000 条，仅显示前 3 条 | 第 1/3 条");
    QTest::newRow("not a row") << 3 << 7 << QStringLiteral("第 0/3 条");
  }
  void match_label() {
    QFETCH(int, all_total);
    QFETCH(int, row);
    QFETCH(QString, label);
    Library lib;
    lib.show_hits(QStringLiteral("学而"));
    lib.app().results->TEST_held().total = all_total;
    lib.app().results->show_in_pane(HEAD, row);
    QCOMPARE(lib.pane().lbl_match->text(), label);
    // A book opened from the tree empties it and takes the marks away.
    lib.app().reading->open_selected_book(lib.analects);
    QCOMPARE(lib.pane().lbl_match->text(), QString());
    QCOMPARE(lib.pane().marks(), std::vector<Mark>{});
    // Without rows there is nothing to step to.
    lib.app().results->TEST_rows().clear();
    lib.app().reading->btn_next->click();
    QCOMPARE(lib.pane().lbl_match->text(), QString());
  }

  void hits_whose_book_is_gone_open_nothing_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("removed") << QStringLiteral("DELETE FROM lines WHERE file_id = %1; DELETE FROM books WHERE id = %1;");
    QTest::newRow("id reused by another book")
        << QStringLiteral("DELETE FROM lines WHERE file_id = %1; UPDATE books SET name = '大学.txt' WHERE id = %1;"
                          "INSERT INTO lines (file_id, line_no, text) VALUES (%1, 0, '大学之道');");
  }
  void hits_whose_book_is_gone_open_nothing() {
    QFETCH(QString, change);
    Library lib;
    ReaderApp& app = lib.app();
    const std::vector<quillora::SearchHit> hits = lib.show_hits(QStringLiteral("学而"));
    app.reading->btn_next->click();  // row 2, in the second book
    app.reading->btn_next->click();
    app.reading->btn_next->click();
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.mencius));
    const std::vector<Mark> marks = lib.pane().marks();
    const QString text = lib.pane().text()->toPlainText();

    sql(lib.f.paths(), change.arg(lib.analects).toUtf8().constData());
    app.reading->btn_prev->click();
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.mencius));
    QCOMPARE(lib.pane().lbl_book->text(), QStringLiteral("孟子.txt"));
    QCOMPARE(lib.pane().text()->toPlainText(), text);
    QCOMPARE(lib.pane().marks(), marks);
    QCOMPARE(lib.pane().lbl_match->text(), QStringLiteral("第 3/3 条"));
    QCOMPARE(app.status->text(), QStringLiteral("「论语.txt」已不在书库中，无法打开这条结果"));
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }

  void failed_opening_leaves_the_pane_as_it_was() {
    Library lib;
    ReaderApp& app = lib.app();
    lib.show_hits(QStringLiteral("学而"));
    app.reading->btn_next->click();
    const std::vector<Mark> marks = lib.pane().marks();
    sql(lib.f.paths(), "ALTER TABLE lines RENAME TO lines_gone;");
    app.reading->btn_next->click();
    app.reading->btn_next->click();  // the second book, which cannot be read
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.analects));
    QCOMPARE(lib.pane().lbl_book->text(), QStringLiteral("论语.txt"));
    QCOMPARE(lib.pane().text()->document()->blockCount(), int(analects_lines().size()));
    QCOMPARE(lib.pane().lbl_match->text(), QStringLiteral("第 2/3 条"));
    QVERIFY2(app.status->text().startsWith(QStringLiteral("打开书籍出错：")), qPrintable(app.status->text()));
    // The tree's double click fails the same way, and the window goes on.
    app.reading->open_selected_book(lib.mencius);
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.analects));
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }

  void centring_waits_for_the_window_and_an_older_one_stops() {
    for (const bool open_another : {false, true}) {
      Library lib(/*shown=*/false);
      ReaderApp& app = lib.app();
      const std::vector<quillora::SearchHit> hits = lib.show_hits(QStringLiteral("知之為知之"));
      app.results->show_in_pane(hits[0].line, 0);
      QTest::qWait(150);  // a few waits for a pane without its size
      if (open_another) app.reading->open_selected_book(lib.mencius);
      app.show();
      QVERIFY(QTest::qWaitForWindowExposed(&app));
      QTest::qWait(700);
      ReadOnlyTextView* view = lib.pane().text();
      if (open_another) {
        QCOMPARE(view->verticalScrollBar()->value(), 0);
      } else {
        QVERIFY(centred(view, lib.pane().marks().front()));
      }
    }
  }

  void tree_double_click_opens_the_book_at_its_top() {
    Library lib;
    ReaderApp& app = lib.app();
    lib.show_hits(QStringLiteral("学而"));
    app.reading->btn_next->click();
    QTreeWidget* tree = app.library_panel->tree();
    QTreeWidgetItem* item = app.library_panel->node(QString::number(lib.mencius));
    QVERIFY(item != nullptr);
    tree->scrollToItem(item);
    const QPoint at(tree->visualItemRect(item).left() + 30, tree->visualItemRect(item).center().y());
    QVERIFY2(tree->viewport()->rect().contains(at), qPrintable(QStringLiteral("%1,%2 in %3x%4").arg(at.x()).arg(at.y()).arg(tree->viewport()->width()).arg(tree->viewport()->height())));
    // A double click is a press and release followed by a second press.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.mencius));
    QCOMPARE(lib.pane().lbl_book->text(), QStringLiteral("孟子.txt"));
    QCOMPARE(lib.pane().text()->toPlainText(), mencius_lines().join(QLatin1Char('\n')));
    QCOMPARE(lib.pane().marks(), std::vector<Mark>{});
    QCOMPARE(lib.pane().lbl_match->text(), QString());
    QTest::qWait(300);
    QCOMPARE(lib.pane().text()->verticalScrollBar()->value(), 0);
    // Each line of the book has its own space above and below.
    const ReadOnlyTextView* text = lib.pane().text();
    const QRect first = text->cursorRect(QTextCursor(text->document()->findBlockByNumber(0)));
    const QRect second = text->cursorRect(QTextCursor(text->document()->findBlockByNumber(1)));
    const int spacing = std::max(1, static_cast<int>(2 * app._dpi_scale));
    QCOMPARE(second.top() - first.top(), text->document()->findBlockByNumber(0).layout()->lineCount() * first.height() + 2 * spacing);
  }

  // A new search: the bar no longer counts the rows of the one before, and
  // its marks go; the book stays open.
  void new_search_forgets_the_hit_shown() {
    Library lib;
    ReaderApp& app = lib.app();
    lib.show_hits(QStringLiteral("学而"));
    app.reading->btn_next->click();
    QCOMPARE(lib.pane().lbl_match->text(), QStringLiteral("第 1/3 条"));
    QVERIFY(!lib.pane().marks().empty());
    std::vector<quillora::SearchHit> other{{lib.mencius, "孟子.txt", 0, "闰余成岁律吕调阳", {{0, 0, 2}}, ""}};
    app.results->_show_content_results(QStringLiteral("闰余"), other, 1, 0.1, QStringLiteral("phrase"));
    QCOMPARE(lib.pane().lbl_match->text(), QString());
    QCOMPARE(lib.pane().marks(), std::vector<Mark>{});
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.analects));
    lib.f.dialogs->take();
  }

  // How a long line is cut into pieces: at most max units a piece, after a
  // pause in the piece's last eighth where there is one, never between the
  // halves of a character above U+FFFF; short lines stay whole.
  void display_pieces_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("shown");
    QTest::newRow("short lines stay whole") << QStringLiteral("甲乙\n丙") << 4 << QStringLiteral("甲乙\n丙");
    QTest::newRow("a long line in pieces") << QStringLiteral("一二三四五六七八九十\n甲") << 4
                                           << QStringLiteral("一二三四\n五六七八\n九十\n甲");
    QTest::newRow("after a pause") << QStringLiteral("一二三四五六七，九十一二三四五六七") << 16
                                   << QStringLiteral("一二三四五六七，九十一二三四五六\n七");
    QTest::newRow("a pause too early is not taken") << QStringLiteral("一，三四五六七八九十一二三四五六七") << 16
                                                    << QStringLiteral("一，三四五六七八九十一二三四五六\n七");
    QTest::newRow("not inside a pair") << QStringLiteral("一二三𠀀四五") << 4 << QStringLiteral("一二三\n𠀀四五");
    QTest::newRow("an exact piece") << QStringLiteral("一二三四") << 4 << QStringLiteral("一二三四");
  }
  void display_pieces() {
    QFETCH(QString, text);
    QFETCH(int, max);
    QFETCH(QString, shown);
    QString cut = text;
    const DisplayPieces pieces = DisplayPieces::cut(cut, max);
    QCOMPARE(cut, shown);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QStringList blocks = cut.split(QLatin1Char('\n'));
    QCOMPARE(pieces.line_count(), int(lines.size()));
    QCOMPARE(pieces.whole(), cut == text);
    // Every block names its line and where in it it begins; the blocks of a
    // line put together are the line.
    for (int line = 0; line < lines.size(); ++line) {
      const auto [first, next] = pieces.blocks_of_line(line);
      QString joined;
      for (int b = first; b < next; ++b) {
        QCOMPARE(pieces.line_of_block(b), std::make_pair(line, int(joined.size())));
        QCOMPARE(pieces.continues(b), b > first);
        joined += blocks[b];
      }
      QCOMPARE(joined, lines[line]);
    }
  }

  // A book of one line far longer than a piece, with a character above
  // U+FFFF at its head: hits inside it are marked, centred and stepped
  // through; marks, the bookmark's line, a line mark and a copied
  // selection all refer to the stored line, also across a cut.
  void a_long_line_is_shown_in_pieces() {
    constexpr int PIECE = DisplayPieces::PIECE_UNITS;
    QString long_line = QStringLiteral("𠀀");
    while (long_line.size() < 20 * PIECE) long_line += QStringLiteral("天地玄黄宇宙洪荒");
    // Across the tenth cut, at unit 10 * PIECE (the line has no pause to
    // cut after).
    long_line.replace(10 * PIECE - 2, 5, QStringLiteral("知之為知之"));
    // Rows after the last hit, so that it can come to the middle.
    const QStringList lines = QStringList{QStringLiteral("序"), long_line, QStringLiteral("跋知之為知之")} +
                              repeated(QStringLiteral("日月盈昃辰宿列张"), 100);
    AppFixture f;
    seed_library(f.paths(), {{QString(), QStringLiteral("长.txt"), bytes_of(lines)}});
    ReaderApp& app = f.start_shown();
    settle(app);
    quillora::Connection& conn = quillora::get_conn(app.db_path());
    const quillora::SearchResult r = quillora::search(conn, quillora::load_charmap(conn), "知之為知之");
    QCOMPARE(r.hits.size(), size_t{2});
    app.results->_show_content_results(QStringLiteral("知之為知之"), r.hits, r.total, 0.1, QStringLiteral("phrase"));
    ReadingPane& pane = *app.reading;
    ReadOnlyTextView* view = pane.text();
    for (int row = 0; row < 2; ++row) {
      app.reading->btn_next->click();
      const quillora::SearchHit& hit = r.hits[static_cast<size_t>(row)];
      const std::vector<Mark> expected = marks_of(hit.spans, lines);
      QCOMPARE(pane.marks(), expected);
      // The document shows the match where the mark is.
      const int at = pane.doc_position(hit.spans[0].line, hit.spans[0].start);
      const int end = pane.doc_position(hit.spans[0].line, hit.spans[0].end, true);
      QCOMPARE(view->stored_text(at, end), QStringLiteral("知之為知之"));
      QTRY_VERIFY(off_centre(view, at).first <= off_centre(view, at).second);
    }
    QVERIFY(view->document()->blockCount() > 20);
    QCOMPARE(pane.line_text(1), long_line);
    QCOMPARE(pane.line_text(2), lines[2]);

    // A selection across the first cut is copied as stored.
    QTextCursor c(view->document());
    // (Code point p of the line is its unit p + 1, after the pair at its head.)
    c.setPosition(pane.doc_position(1, PIECE - 11));
    c.setPosition(pane.doc_position(1, PIECE + 9), QTextCursor::KeepAnchor);
    view->setTextCursor(c);
    QCOMPARE(pane.reading_menu()->selected_text(), long_line.mid(PIECE - 10, 20));
    view->copy();
    QCOMPARE(QGuiApplication::clipboard()->text(), long_line.mid(PIECE - 10, 20));

    // A bookmark taken with a later piece at the top names the stored line.
    pane.mark_line(1);
    QCOMPARE(pane.marks(), (std::vector<Mark>{{QStringLiteral("line"), 1, 0, int(long_line.size())}}));
    view->verticalScrollBar()->setValue(view->document()->findBlock(pane.doc_position(1, 10 * PIECE)).firstLineNumber());
    QCOMPARE(pane.line_of_block(view->cursorForPosition(QPoint(0, 0)).block().blockNumber()), 1);
    app.reading->reading_menu()->set_bookmarks({});
    pane.reading_menu()->_add_bookmark();
    QCOMPARE(app.reading->reading_menu()->bookmarks().size(), 1);
    QCOMPARE(app.reading->reading_menu()->bookmarks()[0].line_no, 1);
    QCOMPARE(app.reading->reading_menu()->bookmarks()[0].preview, bookmark_preview(long_line));
    f.dialogs->take();
  }

  void view_positions_data() {
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("p");
    QTest::addColumn<int>("expected");
    QTest::newRow("before anything") << QStringLiteral("𠀀甲") << 0 << 0;
    QTest::newRow("negative stays") << QStringLiteral("𠀀甲") << -2 << -2;
    QTest::newRow("after one astral") << QStringLiteral("𠀀甲") << 1 << 2;
    QTest::newRow("no astral") << QStringLiteral("甲乙丙") << 2 << 2;
    QTest::newRow("past the end counts all") << QStringLiteral("𠀀甲𠀁") << 5 << 7;
  }
  void view_positions() {
    QFETCH(QString, row);
    QFETCH(int, p);
    QFETCH(int, expected);
    QCOMPARE(ReadingPane::view_position(row, p), expected);
  }
};

QUILLORA_APP_TEST_MAIN(ReadingPaneTest)
#include "reading_pane_test.moc"
