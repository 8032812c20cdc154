// The reading pane's context menu and the bookmarks: the rules of the list
// (one per book and line, the newest 20, removal of equal records) and of
// the preview; the menu's entries, the clipboard and the address the lookup
// opens; the line a bookmark takes (the one at the pane's top-left corner);
// the bookmarks dialog (rows linked to their records, delete, clear, jump)
// and the refusal to open a book that is gone or whose id now names
// another.

#include <optional>
#include <vector>

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTreeWidget>

#include "file_limit.h"
#include "quillora/library.h"
#include "widgets/read_only_text.h"
#include "panels/reading_menu.h"
#include "panels/reading_pane.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;
using Mark = ReadingPane::Mark;

namespace {

QStringList analects_lines() {
  QStringList out;
  for (int k = 0; k < 300; ++k) out << QStringLiteral("寒来暑往秋收冬藏第%1行").arg(k);
  // &, =, # and + have a meaning in a web address and % starts an escape, so this text would show
  // if it ever got into the lookup's address.
  out[1] = QStringLiteral("學而時習之&q=1#不亦+說乎 100%");
  out[2] = QStringLiteral("有朋自远方来");
  // Mixed blanks at both ends around 80 equal characters: the preview has to trim first and then
  // cut to 50.
  out[7] = QStringLiteral(" \u3000\t") + QString(80, QChar(0x4e00)) + QStringLiteral("\u3000 ");
  return out;
}
// A long line that wraps over many display lines, after three short ones.
QStringList mencius_lines() {
  QStringList out = {QStringLiteral("孟子見梁惠王"), QStringLiteral("王曰叟"), QStringLiteral("不遠千里而來")};
  QString wrapped;
  // 300 times 8 characters make one line of 2400, at index 3. The 50 short lines that follow start
  // at index 4, so index 10 ends in 6.
  for (int k = 0; k < 300; ++k) wrapped += QStringLiteral("天地玄黄宇宙洪荒");
  out << wrapped;
  for (int k = 0; k < 50; ++k) out << QStringLiteral("日月盈昃辰宿列张%1").arg(k);
  return out;
}

QByteArray bytes_of(const QStringList& lines) { return lines.join(QLatin1Char('\n')).toUtf8(); }

// The defaults match what list_of fills in, so short specifications of the same place give equal
// records.
Bookmark mark_of(int64_t fid, int64_t line, const QString& name = QStringLiteral("书"),
                 const QString& preview = QStringLiteral("p")) {
  return Bookmark{fid, name, line, preview};
}

// "fid:line" or "fid:line:preview", separated by blanks.
QList<Bookmark> list_of(const QString& records) {
  QList<Bookmark> out;
  for (const QString& item : records.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QStringList parts = item.split(QLatin1Char(':'));
    out.append(mark_of(parts[0].toLongLong(), parts[1].toLongLong(), QStringLiteral("书"),
                       parts.size() > 2 ? parts[2] : QStringLiteral("p")));
  }
  return out;
}
// The reverse of list_of: the default preview "p" is left out, so "1:0" comes back as "1:0". The
// name is not written, so a changed name would go unnoticed here.
QString spec_of(const QList<Bookmark>& list) {
  QStringList out;
  for (const Bookmark& b : list) {
    out << QStringLiteral("%1:%2").arg(b.fid).arg(b.line_no) + (b.preview == QLatin1String("p") ? QString() : ":" + b.preview);
  }
  return out.join(QLatin1Char(' '));
}
// Both ends are included: numbered(1, 3) gives "1:0 2:0 3:0".
QString numbered(int from, int to) {
  QStringList out;
  for (int k = from; k <= to; ++k) out << QStringLiteral("%1:0").arg(k);
  return out.join(QLatin1Char(' '));
}

// A running app with two books in its library. A test that needs a window builds its own, so
// bookmarks and config never pass from one test to another.
struct Library {
  AppFixture f;
  // The ids stay 0 until the constructor has found the books in the database.
  int64_t analects = 0;
  int64_t mencius = 0;

  Library() {
    // The books are stored before the app starts, so it opens on a filled library.
    seed_library(f.paths(), {{QString(), QStringLiteral("论语.txt"), bytes_of(analects_lines())},
                             {QString(), QStringLiteral("孟子.txt"), bytes_of(mencius_lines())}});
    ReaderApp& a = f.start_shown();
    settle(a);
    // The ids are read back instead of assumed. Whatever is not 论语.txt is taken for 孟子.txt, which
    // holds only as long as exactly these two books are seeded.
    for (const quillora::BookListing& b : quillora::list_books(quillora::get_conn(a.db_path()))) {
      (b.name == "论语.txt" ? analects : mencius) = b.id;
    }
  }
  ReaderApp& app() { return *f.app; }
  ReadingPane& pane() { return *f.app->reading; }
  ReadingMenu& menu() { return *f.app->reading->reading_menu(); }
  ReadOnlyTextView* view() { return f.app->reading->text(); }

  // Selects from (line a, unit p) to (line b, unit q) of the shown book.
  void select(int a, int p, int b, int q) {
    QTextCursor c(view()->document());
    c.setPosition(view()->document()->findBlockByNumber(a).position() + p);
    c.setPosition(view()->document()->findBlockByNumber(b).position() + q, QTextCursor::KeepAnchor);
    view()->setTextCursor(c);
  }
  // The menu's entries: text, or "-" for a separator, and "(off)" when
  // greyed out.
  QStringList entries() {
    // The caller owns the menu that build_menu returns, so each call here builds one and deletes
    // it again.
    std::unique_ptr<QMenu> m(menu().build_menu(view()));
    QStringList out;
    for (const QAction* a : m->actions()) {
      out << (a->isSeparator() ? QStringLiteral("-") : a->text() + (a->isEnabled() ? "" : "(off)"));
    }
    return out;
  }
  // Runs a command of the menu as a click on its entry does.
  void choose(const QString& entry) {
    std::unique_ptr<QMenu> m(menu().build_menu(view()));
    // A text that matches no entry triggers nothing and reports nothing. A misspelt entry only
    // shows in the checks that follow the call.
    for (QAction* a : m->actions()) {
      if (a->text() == entry) a->trigger();
    }
    m.reset();
    QCoreApplication::processEvents();  // the command runs once the menu is gone
  }
};

// The rows of the bookmarks dialog: name | line | preview.
QStringList rows_of(const QTreeWidget* table) {
  // Top to bottom as shown, which is the newest bookmark first, with line numbers counted from 1.
  QStringList out;
  for (int i = 0; i < table->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = table->topLevelItem(i);
    out << item->text(0) + "|" + item->text(1) + "|" + item->text(2);
  }
  return out;
}

// Replaces the selection but leaves the current item where it is. The rows must exist, since
// topLevelItem returns null past the end.
void select_rows(QTreeWidget* table, const QList<int>& rows) {
  table->clearSelection();
  for (int r : rows) table->topLevelItem(r)->setSelected(true);
}

}  // namespace

class ReadingMenuTest : public QObject {
  Q_OBJECT

 private slots:

  void bookmark_rules_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("op");  // "add F:L[:P]" or "remove F:L[:P]"
    QTest::addColumn<QString>("after");
    QTest::newRow("added last") << "1:0 2:5" << "add 3:1" << "1:0 2:5 3:1";
    // Book and line decide what counts as the same place. The old record goes, and the new one,
    // with its own preview, joins at the end.
    QTest::newRow("same place again: one, now the newest") << "1:0 2:5 3:1" << "add 2:5:q" << "1:0 3:1 2:5:q";
    QTest::newRow("same book, other line") << "1:0" << "add 1:1" << "1:0 1:1";
    QTest::newRow("same line, other book") << "1:0" << "add 2:0" << "1:0 2:0";
    // 20 records and one more make 21, so the first, 1:0, is dropped and 2 to 21 remain.
    QTest::newRow("the 21st drops the oldest") << numbered(1, 20) << "add 21:0" << numbered(2, 21);
    // The old 1:0 is taken out before the new one is added: 20 less one, plus one, is 20 again, so
    // no other record is lost.
    QTest::newRow("again at the cap drops nothing")
        << numbered(1, 20) << "add 1:0" << numbered(2, 20) + " 1:0";
    // 25 and one make 26. The cut goes down to 20 in one step, dropping 1 to 6.
    QTest::newRow("a hand-edited long list is cut at the next addition")
        << numbered(1, 25) << "add 26:0" << numbered(7, 26);
    QTest::newRow("hand-edited duplicates all replaced") << "1:0 2:0 1:0:x" << "add 1:0:y" << "2:0 1:0:y";
    QTest::newRow("remove every equal record") << "1:0 2:0 1:0 3:0" << "remove 1:0" << "2:0 3:0";
    // Adding compares only book and line, but removing compares whole records, so the one with
    // preview "x" stays.
    QTest::newRow("remove compares every field") << "1:0 1:0:x" << "remove 1:0" << "1:0:x";
    QTest::newRow("remove what is not there") << "1:0" << "remove 9:9" << "1:0";
  }
  void bookmark_rules() {
    QFETCH(QString, before);
    QFETCH(QString, op);
    QFETCH(QString, after);
    QList<Bookmark> list = list_of(before);
    const QStringList words = op.split(QLatin1Char(' '));
    // The operation is split at its blank into the verb and one record, which is why a record here
    // cannot contain a blank.
    const Bookmark b = list_of(words[1]).front();
    // Every verb other than "add" is taken as a removal.
    if (words[0] == QLatin1String("add")) {
      add_bookmark(list, b);
    } else {
      remove_bookmark(list, b);
    }
    QCOMPARE(spec_of(list), after);
  }

  void previews_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("preview");
    // 30 of one character and 50 of another: the expected 50 are 30 and 20, so a cut from the
    // wrong end would show.
    const QString eighty = QString(30, QChar(0x4e00)) + QString(50, QChar(0x4e8c));
    QTest::newRow("80 characters after blanks") << "  \t" + eighty << eighty.left(50);
    // The carriage return of a Windows line ending is trimmed along with the blanks.
    QTest::newRow("ideographic indent and trailing blanks")
        << QStringLiteral("\u3000\u3000學而時習之\u3000 \r") << QStringLiteral("學而時習之");
    QTest::newRow("no-break space and line separator trimmed")
        << QStringLiteral("\u00a0\u2028有朋\u2029") << QStringLiteral("有朋");
    QString astral;
    // Each 𠀀 takes two UTF-16 units. 60 of them are 120 units, and the 50 characters kept are the
    // first 100 units.
    for (int k = 0; k < 60; ++k) astral += QStringLiteral("𠀀");
    QTest::newRow("characters above U+FFFF count one each, pairs stay whole") << astral << astral.left(100);
    // 49 single units and one pair are 50 characters in 51 units. A cut at 50 units would leave
    // half a pair, and 甲 is the 51st character.
    QTest::newRow("a pair at the 50th place")
        << QString(49, QChar(0x4e00)) + QStringLiteral("𠀀甲") << QString(49, QChar(0x4e00)) + QStringLiteral("𠀀");
    QTest::newRow("only blanks") << QStringLiteral(" \u3000 ") << QString();
  }
  void previews() {
    QFETCH(QString, line);
    QFETCH(QString, preview);
    QCOMPARE(bookmark_preview(line), preview);
  }

  void menu_entries_follow_the_selection() {
    Library lib;
    // Expected unchanged with and without a book or a selection: these two entries are never
    // greyed out.
    const QStringList bookmark_entries = {QStringLiteral("添加书签（当前行）"), QStringLiteral("书签列表…")};
    // No book is open yet, so nothing can be selected, and the two entries that need a selection
    // are off.
    QCOMPARE(lib.entries(), QStringList({QStringLiteral("复制当前选中文字(off)"), QStringLiteral("-"),
                                         QStringLiteral("到【Zentoria数据库】检索当前文字(off)"),
                                         QStringLiteral("-")}) +
                                bookmark_entries);
    lib.app().reading->open_selected_book(lib.analects);
    lib.select(1, 0, 1, 2);
    QCOMPARE(lib.entries(), QStringList({QStringLiteral("复制当前选中文字"), QStringLiteral("-"),
                                         QStringLiteral("到【Zentoria数据库】检索当前文字"), QStringLiteral("-")}) +
                                bookmark_entries);

    // A right click opens it at the pointer.
    QWidget* viewport = lib.view()->viewport();
    const QPoint at(40, 60);
    // The event carries the point both in viewport and in screen coordinates. The menu's position
    // is checked against the latter.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
    QApplication::sendEvent(viewport, &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Four entries and two separators.
    QCOMPARE(popup->actions().size(), 6);
    // One pixel further in, so the check does not depend on whether the point itself lies on the
    // menu's edge.
    QVERIFY(popup->geometry().contains(viewport->mapToGlobal(at) + QPoint(1, 1)));
    popup->close();
    // Waits until the popup is really gone, so that it cannot be mistaken for one opened later.
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
  }

  void copy_and_look_up_the_selection() {
    Library lib;
    OpenedUrls opened;
    ReaderApp& app = lib.app();
    app.reading->open_selected_book(lib.analects);
    const QStringList lines = analects_lines();
    // Crosses a line break on purpose. Qt's selectedText marks such a break with U+2029, while the
    // clipboard is expected to hold a plain "\n".
    lib.select(1, 2, 2, 3);
    const QString selected = lines[1].mid(2) + "\n" + lines[2].left(3);

    lib.choose(QStringLiteral("复制当前选中文字"));
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(lib.f.dialogs->take(), QStringList{"information|复制成功|复制成功"});

    // Overwrites what the copy entry left behind, so the next check proves that the lookup copies
    // the text by itself.
    QGuiApplication::clipboard()->setText(QStringLiteral("旧"));
    lib.choose(QStringLiteral("到【Zentoria数据库】检索当前文字"));
    QCOMPARE(QGuiApplication::clipboard()->text(), selected);
    QCOMPARE(lib.f.dialogs->take(), QStringList{"information|提示|已复制所选文字，请到网站粘贴检索"});
    QCOMPARE(opened.urls.size(), 1);
    const QUrl url = opened.urls.takeFirst();
    // The page opens at its own address; the text waits on the clipboard.
    QCOMPARE(url.toEncoded(), QByteArray(QUILLORA_BOOKS_SEARCH_URL));
    QCOMPARE(url.path(), QStringLiteral("/books"));
    QVERIFY(!url.hasQuery());

    // A long selection: all of it on the clipboard.
    lib.select(10, 0, 40, 0);
    const QString long_text = lines.mid(10, 30).join(QLatin1Char('\n')) + "\n";
    lib.choose(QStringLiteral("到【Zentoria数据库】检索当前文字"));
    QCOMPARE(QGuiApplication::clipboard()->text(), long_text);
    QCOMPARE(opened.urls.takeFirst().toEncoded(), QByteArray(QUILLORA_BOOKS_SEARCH_URL));
    lib.f.dialogs->take();
  }

  // Without a mouse: the keyboard selects from the caret, the menu key
  // opens the menu at the caret, and its entry copies what was selected.
  void keyboard_selects_and_opens_the_menu() {
    Library lib;
    ReaderApp& app = lib.app();
    app.reading->open_selected_book(lib.analects);
    ReadOnlyTextView* view = lib.view();
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    const QString line = analects_lines()[1];
    QCOMPARE(lib.menu().selected_text(), line);

    const QPoint caret = view->cursorRect().center();
    // A keyboard request names the caret instead of the mouse pointer as the place for the menu.
    QContextMenuEvent event(QContextMenuEvent::Keyboard, caret, view->viewport()->mapToGlobal(caret));
    QApplication::sendEvent(view->viewport(), &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup->actions().front()->isEnabled());
    popup->close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);

    lib.choose(QStringLiteral("复制当前选中文字"));
    QCOMPARE(QGuiApplication::clipboard()->text(), line);
    // The text stays as it was: the keyboard selects but never edits.
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClicks(view, QStringLiteral("x"));
    // With the whole line still selected, Delete or a typed letter would have removed it in an
    // editable view.
    QCOMPARE(view->document()->findBlockByNumber(1).text(), line);
    lib.f.dialogs->take();
  }

  void bookmark_takes_the_line_at_the_top_left_corner() {
    Library lib;
    ReaderApp& app = lib.app();

    // With no book open there is no line to take, so the command explains itself and the list
    // stays empty.
    lib.choose(QStringLiteral("添加书签（当前行）"));
    QCOMPARE(lib.f.dialogs->take(), QStringList{"information|书签|请先打开一本书再添加书签。"});
    QCOMPARE(app.reading->reading_menu()->bookmarks(), QList<Bookmark>{});

    // The line at the top, not the one under the pointer.
    app.reading->open_selected_book(lib.analects);
    // The short lines take one display line each, so the scroll value is also the index of the
    // line at the top.
    lib.view()->verticalScrollBar()->setValue(120);
    QWidget* viewport = lib.view()->viewport();
    const QPoint low(30, viewport->height() - 20);
    QCOMPARE(lib.view()->cursorForPosition(low).blockNumber() > 125, true);
    QContextMenuEvent event(QContextMenuEvent::Mouse, low, viewport->mapToGlobal(low));
    QApplication::sendEvent(viewport, &event);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    for (QAction* a : popup->actions()) {
      // Return then runs the highlighted entry through the real popup, unlike choose, which
      // triggers the action directly.
      if (a->text() == QStringLiteral("添加书签（当前行）")) popup->setActiveAction(a);
    }
    QTest::keyClick(popup, Qt::Key_Return);
    // The record stores lines from 0 and messages count from 1, so 120 is shown as 121. The check
    // waits because the command runs only after the menu has closed.
    QTRY_COMPARE(app.status->text(), QStringLiteral("已添加书签：论语.txt 第 121 行"));
    const Bookmark first{lib.analects, QStringLiteral("论语.txt"), 120, analects_lines()[120]};
    QCOMPARE(app.reading->reading_menu()->bookmarks(), QList<Bookmark>{first});

    // The preview is the line trimmed, then cut to 50 characters.
    lib.view()->verticalScrollBar()->setValue(7);
    lib.choose(QStringLiteral("添加书签（当前行）"));
    QCOMPARE(app.reading->reading_menu()->bookmarks().back().preview, QString(50, QChar(0x4e00)));

    // Deep in a wrapped line: the line it belongs to.
    app.reading->open_selected_book(lib.mencius);
    // Gives the wrapped text time to be laid out, as the scroll value below counts its display
    // lines.
    QTest::qWait(50);
    QScrollBar* bar = lib.view()->verticalScrollBar();
    // Past the three short lines and ten display lines into the long one.
    bar->setValue(3 + 10);
    const QTextCursor top = lib.view()->cursorForPosition(QPoint(0, 0));
    QCOMPARE(top.blockNumber(), 3);
    // Confirms that the pane's corner lies inside the line and not at its start. The preview
    // expected below is nevertheless the line's first 50 characters.
    QVERIFY(top.positionInBlock() > 0);
    lib.choose(QStringLiteral("添加书签（当前行）"));
    QCOMPARE(app.reading->reading_menu()->bookmarks().back(), (Bookmark{lib.mencius, QStringLiteral("孟子.txt"), 3, mencius_lines()[3].left(50)}));
    QCOMPARE(app.status->text(), QStringLiteral("已添加书签：孟子.txt 第 4 行"));

    // Saved at once, in the stored form.
    const Settings saved = read_settings(lib.f.paths().config_path);
    QCOMPARE(saved.bookmarks, app.reading->reading_menu()->bookmarks());
    QVERIFY(read_file(lib.f.paths().config_path)
                .contains(QStringLiteral("{\"fid\": %1, \"name\": \"论语.txt\", \"line_no\": 120, \"preview\": \"%2\"}")
                              .arg(lib.analects)
                              .arg(analects_lines()[120])
                              .toUtf8()));
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }

  // A bookmark that cannot be stored (the disk full) is not reported as
  // added: the status and a box say what was not saved and why, the old
  // config.json stays whole, and the same failure again is told in the
  // status bar only.
  void a_bookmark_that_cannot_be_saved_says_so() {
    Library lib;
    ReaderApp& app = lib.app();
    const QString config = lib.f.paths().config_path;
    app.reading->open_selected_book(lib.analects);
    lib.choose(QStringLiteral("添加书签（当前行）"));
    // The first bookmark was saved normally. These bytes are what the failed saves below must
    // leave untouched.
    const QByteArray before = read_file(config);
    QVERIFY(before.contains("论语.txt"));
    // Brings another line to the top. The same one would replace the first bookmark instead of
    // adding a second.
    lib.view()->verticalScrollBar()->setValue(5);
    {
      SKIP_WITHOUT_FILE_LIMIT();
      // The limit lasts as long as this object. The inner block ends it, so that the last save of
      // the test can succeed.
      FileSizeLimit full(16);
      lib.choose(QStringLiteral("添加书签（当前行）"));
      QCOMPARE(app.status->text(), QStringLiteral("书签「论语.txt 第 6 行」未能保存：磁盘空间不足"));
      QCOMPARE(lib.f.dialogs->take(),
               QStringList{QStringLiteral("warning|设置未保存|书签「论语.txt 第 6 行」未能保存到设置文件：磁盘空间不足。\n\n"
                                          "本次运行中仍然有效，关闭程序后将丢失。\n设置文件：") + config});
      // The same place again only replaces its record in memory. The save fails for the same
      // reason as before, so no second box appears.
      lib.choose(QStringLiteral("添加书签（当前行）"));
      QCOMPARE(app.status->text(), QStringLiteral("书签「论语.txt 第 6 行」未能保存：磁盘空间不足"));
      QCOMPARE(lib.f.dialogs->take(), QStringList{});
    }
    QCOMPARE(read_file(config), before);
    QCOMPARE(app.reading->reading_menu()->bookmarks().size(), 2);  // in force for this run

    lib.choose(QStringLiteral("添加书签（当前行）"));
    QCOMPARE(app.status->text(), QStringLiteral("已添加书签：论语.txt 第 6 行"));
    // Once writing works again, the save stores the whole list as it stands in memory.
    QCOMPARE(read_settings(config).bookmarks, app.reading->reading_menu()->bookmarks());
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }

  // Shift+F10 opens the menu the Menu key opens, at the caret; Escape
  // closes the bookmarks dialog.
  void shift_f10_opens_the_menu_and_escape_closes_the_bookmarks() {
    Library lib;
    ReaderApp& app = lib.app();
    app.reading->open_selected_book(lib.analects);
    ReadOnlyTextView* view = lib.view();
    // A widget gets the keyboard focus only inside the active window.
    QApplication::setActiveWindow(&app);
    view->setFocus();
    QTRY_VERIFY(view->hasFocus());
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    // Tells the reading menu apart from any other popup that a key might open.
    QCOMPARE(popup->objectName(), QStringLiteral("read_menu"));
    popup->close();
    QTRY_VERIFY(QApplication::activePopupWidget() == nullptr);
    // F10 alone, or with another modifier, opens nothing.
    QTest::keyClick(view, Qt::Key_F10);
    QTest::keyClick(view, Qt::Key_F10, Qt::ControlModifier);
    // Something that must not happen cannot be waited for, so a late popup gets some time to
    // appear before the check.
    QTest::qWait(50);
    QVERIFY(QApplication::activePopupWidget() == nullptr);

    app.reading->reading_menu()->set_bookmarks({Bookmark{lib.analects, QStringLiteral("论语.txt"), 3, QStringLiteral("甲")}});
    bool closed_by_escape = false;
    when_modal<BookmarksDialog>([&](BookmarksDialog& dialog) {
      // Sent to the table and not to the dialog, so the table must let Escape pass on to it.
      QTest::keyClick(dialog.table, Qt::Key_Escape);
      closed_by_escape = !dialog.isVisible();
    });
    lib.menu()._show_bookmarks();
    QVERIFY(closed_by_escape);
    QCOMPARE(app.reading->reading_menu()->bookmarks().size(), 1);
    lib.f.dialogs->take();
  }

  void bookmarks_dialog_deletes_clears_and_jumps() {
    Library lib;
    ReaderApp& app = lib.app();
    const Bookmark a{lib.analects, QStringLiteral("论语.txt"), 3, QStringLiteral("甲")};
    const Bookmark b{lib.mencius, QStringLiteral("孟子.txt"), 10, QStringLiteral("乙")};
    const Bookmark c{lib.analects, QStringLiteral("论语.txt"), 200, QStringLiteral("丙")};
    const Bookmark d{lib.analects, QStringLiteral("论语.txt"), 250, QStringLiteral("丁")};
    // The list runs from oldest to newest and the dialog shows it the other way round: d, c, c, b,
    // a.
    app.reading->reading_menu()->set_bookmarks({a, b, c, c, d});  // edited by hand: c twice

    QStringList titles;
    QStringList rows_before;
    QStringList rows_after;
    QList<int> chosen_at_opening;
    QSize size;
    when_modal<BookmarksDialog>([&](BookmarksDialog& dialog) {
      titles << dialog.windowTitle();
      size = dialog.size();
      rows_before = rows_of(dialog.table);
      for (QTreeWidgetItem* item : dialog.table->selectedItems())
        chosen_at_opening << dialog.table->indexOfTopLevelItem(item);
      QCOMPARE(dialog.table->currentItem(), dialog.table->topLevelItem(0));
      // Nothing selected: a box over the dialog, which stays open.
      dialog.table->clearSelection();
      // Both buttons are pressed with nothing selected. The record of boxes checked further down
      // expects one message for the two clicks.
      dialog.btn_delete->click();
      dialog.btn_jump->click();
      QVERIFY(dialog.isVisible());
      // Several selected: one row goes, with every record equal to it.
      select_rows(dialog.table, {1, 3});
      dialog.btn_delete->click();
      titles << dialog.windowTitle();
      rows_after = rows_of(dialog.table);
      // The rows keep their records: the one that showed b is still b.
      select_rows(dialog.table, {2});
      dialog.btn_jump->click();
    });
    lib.menu()._show_bookmarks();
    QCOMPARE(titles, QStringList({QStringLiteral("书签（5 个）"), QStringLiteral("书签（3 个）")}));
    QCOMPARE(size, QSize(660, 860));
    QCOMPARE(chosen_at_opening, QList<int>{0});  // the newest, for Return and the arrow keys
    // The line numbers are one above the stored ones: 250 is shown as 251.
    QCOMPARE(rows_before, QStringList({"论语.txt|251|丁", "论语.txt|201|丙", "论语.txt|201|丙", "孟子.txt|11|乙",
                                       "论语.txt|4|甲"}));
    QCOMPARE(rows_after, QStringList({"论语.txt|251|丁", "论语.txt|201|丙", "孟子.txt|11|乙", "论语.txt|4|甲"}));
    QCOMPARE(app.reading->reading_menu()->bookmarks(), (QList<Bookmark>{a, b, d}));
    QCOMPARE(read_settings(lib.f.paths().config_path).bookmarks, app.reading->reading_menu()->bookmarks());
    QCOMPARE(lib.f.dialogs->take(), QStringList{"information|书签|请先选择一条书签。"});

    // The jump: b's book, its whole line marked and centred.
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.mencius));
    const QString line = mencius_lines()[10];
    // The mark runs from 0 to the line's length in UTF-16 units, so it covers the line whatever
    // its preview holds.
    QCOMPARE(lib.pane().marks(), (std::vector<Mark>{{QStringLiteral("line"), 10, 0, int(line.size())}}));
    QCOMPARE(app.status->text(), QStringLiteral("书签：孟子.txt 第 11 行"));
    ReadOnlyTextView* view = lib.view();
    const auto centred = [view] {
      // The line's middle may lie up to one line height from the pane's middle, since scrolling
      // moves by whole lines.
      const QRect r = view->cursorRect(QTextCursor(view->document()->findBlockByNumber(10)));
      return std::abs(r.center().y() - view->viewport()->height() / 2) <= r.height();
    };
    QTRY_VERIFY(centred());

    // Return in the table jumps too; a bookmark in the book shown does not
    // load it again.
    app.reading->open_selected_book(lib.analects);
    // Taken after the book has been opened. Loading a text changes the document's revision, so an
    // equal number after the jump means that the book was not loaded again.
    const int revision = view->document()->revision();
    when_modal<BookmarksDialog>([&](BookmarksDialog& dialog) {
      select_rows(dialog.table, {0});
      dialog.table->setFocus();
      QTest::keyClick(dialog.table, Qt::Key_Return);
    });
    lib.menu()._show_bookmarks();
    QCOMPARE(view->document()->revision(), revision);
    QCOMPARE(lib.pane().marks(), (std::vector<Mark>{{QStringLiteral("line"), 250, 0,
                                                     int(analects_lines()[250].size())}}));
    QCOMPARE(app.status->text(), QStringLiteral("书签：论语.txt 第 251 行"));

    // Clearing asks nothing and leaves the dialog open and empty.
    bool open_after_clear = false;
    when_modal<BookmarksDialog>([&](BookmarksDialog& dialog) {
      dialog.btn_clear->click();
      open_after_clear = dialog.isVisible();
      titles = {dialog.windowTitle()};
      // Read while the dialog is still open, because its table cannot be relied on after it
      // closes.
      rows_after = rows_of(dialog.table);
      dialog.btn_close->click();
    });
    lib.menu()._show_bookmarks();
    QVERIFY(open_after_clear);
    QCOMPARE(titles, QStringList{QStringLiteral("书签（0 个）")});
    QCOMPARE(rows_after, QStringList{});
    QCOMPARE(app.reading->reading_menu()->bookmarks(), QList<Bookmark>{});
    QCOMPARE(app.status->text(), QStringLiteral("书签已全部清空"));
    // Clearing is saved at once too: the file ends with an empty list.
    QVERIFY(read_file(lib.f.paths().config_path).endsWith("\"bookmarks\": []}"));
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }

  void a_bookmark_whose_book_is_gone_opens_nothing_data() {
    QTest::addColumn<QString>("change");
    // arg replaces every %1 with the book's id. The lines and the book's entry both go, so the id
    // leads nowhere.
    QTest::newRow("removed") << QStringLiteral("DELETE FROM lines WHERE file_id = %1; DELETE FROM books WHERE id = %1;");
    // The id still exists here but belongs to 大学.txt. A check of the id alone would open the wrong
    // book, so the name has to match as well.
    QTest::newRow("id reused by another book")
        << QStringLiteral("DELETE FROM lines WHERE file_id = %1; UPDATE books SET name = '大学.txt' WHERE id = %1;"
                          "INSERT INTO lines (file_id, line_no, text) VALUES (%1, 0, '大学之道');");
  }
  void a_bookmark_whose_book_is_gone_opens_nothing() {
    QFETCH(QString, change);
    Library lib;
    ReaderApp& app = lib.app();
    const Bookmark gone{lib.analects, QStringLiteral("论语.txt"), 0, QStringLiteral("甲")};
    app.reading->reading_menu()->set_bookmarks({gone});
    // Stores the bookmark now, so that the file compared at the end already contains it.
    QVERIFY(app._save_font_config(QStringLiteral("书签")));
    const QByteArray config = read_file(lib.f.paths().config_path);
    app.reading->open_selected_book(lib.mencius);
    lib.menu()._goto_bookmark({lib.mencius, QStringLiteral("孟子.txt"), 2, QString()});
    const std::vector<Mark> marks = lib.pane().marks();
    QCOMPARE(marks.size(), size_t{1});

    // Changes the database behind the running app, so the jump has to look the book up anew and
    // cannot rely on what was loaded earlier.
    sql(lib.f.paths(), change.arg(lib.analects).toUtf8().constData());
    when_modal<BookmarksDialog>([](BookmarksDialog& dialog) {
      select_rows(dialog.table, {0});
      dialog.btn_jump->click();
    });
    lib.menu()._show_bookmarks();
    QCOMPARE(app.reading->current_fid(), std::optional<int64_t>(lib.mencius));
    QCOMPARE(lib.pane().lbl_book->text(), QStringLiteral("孟子.txt"));
    // The refusal comes before anything is touched: the same book, title and mark remain.
    QCOMPARE(lib.pane().marks(), marks);
    QCOMPARE(app.status->text(), QStringLiteral("「论语.txt」已不在书库中，无法跳转到这个书签"));
    // The record is kept. A failed jump neither deletes the bookmark nor writes the config.
    QCOMPARE(app.reading->reading_menu()->bookmarks(), QList<Bookmark>{gone});
    QCOMPARE(read_file(lib.f.paths().config_path), config);
    QCOMPARE(lib.f.dialogs->take(), QStringList{});
  }
};

// As with any Q_OBJECT class in a .cpp file, the .moc include must follow the class definition, or
// the program does not link.
QUILLORA_APP_TEST_MAIN(ReadingMenuTest)
#include "reading_menu_test.moc"
