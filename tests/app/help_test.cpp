// The help document and the help window: character references, the parts
// parsed out of the HTML, which file is read (strict UTF-8, blank files
// passed over, data directory first), which link addresses may be opened,
// and the window: its layout, several open at once, links opened through
// the desktop (and others not at all), re-wrapping on resize, the wheel.

#include <cmath>

#include <QAccessible>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QUrl>
#include <QWheelEvent>

#include "help/help_document.h"
#include "help/help_paragraphs.h"
#include "help/help_window.h"
#include "help/html_references.h"
#include "widgets/labels.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Flattens each link to "address|label", so that a whole list compares at once and a failure
// prints readable rows. A link without a label keeps its bar, as in "u|".
QStringList link_rows(const QList<HelpLink>& links) {
  QStringList out;
  for (const HelpLink& l : links) out << l.address + QLatin1Char('|') + l.label;
  return out;
}

// Finds the windows through Qt's parent tree, so it relies on a help window being a child of the
// main window. A closed window drops out of the list once it is destroyed, not when it is hidden.
QList<HelpWindow*> help_windows(const ReaderApp& app) { return app.findChildren<HelpWindow*>(); }

// What the help box shows, top to bottom, as "kind:text" (kind: caption,
// paragraph, link for an opening link, text for a link shown as text). The
// paragraphs are read as assistive technology reads them.
QStringList box_rows(const HelpWindow& w) {
  // Captions and links are label widgets while paragraphs come from the accessibility tree, so
  // both are gathered with their y position and put into reading order afterwards.
  QList<std::pair<int, QString>> rows;
  for (const QLabel* l : w.box()->findChildren<QLabel*>()) {
    // Labels are told apart by object name alone. A label with a name other than these two counts
    // as a caption, so renaming the link labels in the window would change the rows here.
    const QString name = l->objectName();
    const QString kind = name == u"help_link"        ? QStringLiteral("link")
                         : name == u"help_link_text" ? QStringLiteral("text")
                                                     : QStringLiteral("caption");
    // QWidget::y() is relative to the label's own parent, while the paragraphs below are measured
    // against the box. The two agree for labels that sit directly in the box.
    rows.append({l->y(), kind + QLatin1Char(':') + l->text()});
  }
  const HelpParagraphs* paragraphs = w.paragraphs();
  // The const_cast is there because queryAccessibleInterface takes a non-const object; the
  // paragraphs are only read.
  QAccessibleInterface* group = QAccessible::queryAccessibleInterface(const_cast<HelpParagraphs*>(paragraphs));
  for (int i = 0; i < group->childCount(); ++i) {
    QAccessibleInterface* p = group->child(i);
    // A child with an unexpected role shows up as "?" in the rows, so the comparison in the test
    // fails visibly instead of dropping the child.
    const QString kind = p->role() == QAccessible::StaticText ? QStringLiteral("paragraph") : QStringLiteral("?");
    // An accessible rectangle is in screen coordinates. It goes to the paragraphs widget first and
    // from there to the box, which must be an ancestor of that widget for mapTo to work.
    rows.append({paragraphs->mapTo(w.box(), paragraphs->mapFromGlobal(p->rect().topLeft())).y(),
                 kind + QLatin1Char(':') + p->text(QAccessible::Name)});
  }
  // Sorts by y alone. Stability keeps rows of equal height in the order they were gathered, labels
  // before paragraphs.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  QStringList out;
  for (const auto& row : rows) out << row.second;
  return out;
}

HelpWindow* open_help(ReaderApp& app) {
  // Help windows pile up, one for each press, so the new one is found as the window that was not
  // there before the click.
  const QList<HelpWindow*> before = help_windows(app);
  QTest::mouseClick(app.btn_help, Qt::LeftButton);
  for (HelpWindow* w : help_windows(app)) {
    if (!before.contains(w)) {
      // Null means that no new window came or that it was not exposed in time. Callers check the
      // result before using it, because a QVERIFY in here could not end the calling test.
      if (!QTest::qWaitForWindowExposed(w)) return nullptr;
      return w;
    }
  }
  return nullptr;
}

// The order of the anchors matters: the test clicks through them in turn and takes the second
// openable link as the mail link. The last anchor holds just an image, so its label comes out
// empty.
const char* const LINK_PAGE =
    "<html><head><title>链接</title></head><body>\n"
    "<p>网页见<a href=\"https://zentoria.example/a?x=1&amp;y=2\">主页</a>。</p>\n"
    "<p>&lt;b&gt;不是粗体&lt;/b&gt;</p>\n"
    "<a href=\"mailto:help@zentoria.example\">来信</a>\n"
    "<a href=\"file:///C:/Windows/System32/calc.exe\">计算器</a>\n"
    "<a href=\"\\\\server\\share\\run.exe\">共享</a>\n"
    "<a href=\"C:\\Windows\\notepad.exe\">记事本</a>\n"
    "<a href=\"https://zentoria.example/empty\"><img src=\"x.png\"></a>\n"
    "</body></html>";

}  // namespace

// Qt Test pairs a slot with the slot of the same name plus "_data" and runs it once for each row.
// The earlier tests call the parsing, reading and address functions directly; the window tests
// build a fresh application through AppFixture.
class HelpTest : public QObject {
  Q_OBJECT

 private slots:
  void references_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("decoded");
    QTest::newRow("basic five") << "&amp;&lt;&gt;&quot;&apos;" << "&<>\"'";
    QTest::newRow("beyond the five") << "&copy;&nbsp;&mdash;&hellip;&middot;" << "©\u00a0—…·";
    // A single name may stand for two code points: the first gives U+2242 with U+0338, the second
    // "=" with U+20E5. A table with one code point per name would lose the second.
    QTest::newRow("two code points") << "&NotEqualTilde;&bne;" << "\u2242\u0338=\u20e5";
    QTest::newRow("longest name") << "&CounterClockwiseContourIntegral;" << "\u2233";
    QTest::newRow("names are case-sensitive") << "&AMP;&Amp;" << "&&Amp;";
    // The old names decode without a semicolon even when letters or digits follow: "&ampx" becomes
    // "&x" and "&copy2026" becomes "©2026".
    QTest::newRow("legacy name without semicolon") << "&amp &copy2026 &ampx" << "& ©2026 &x";
    // "notit" is no name, so the longest old name at its start, "not", is decoded and "it;" stays
    // as text. "&notin;" is a whole name and wins over that prefix.
    QTest::newRow("longest legacy prefix") << "&notit; &notin;" << "¬it; ∉";
    QTest::newRow("name without semicolon in the new names") << "&hellip x" << "&hellip x";
    QTest::newRow("unknown and bare ampersands") << "&foo; & &; &#; &#x; &#xg;" << "&foo; & &; &#; &#x; &#xg;";
    // 20013 is 0x4E2D, the character 中. The last reference, "&#65", ends with the text and has no
    // semicolon, yet still gives "A".
    QTest::newRow("decimal and hexadecimal") << "&#20013;&#x4e00;&#X4E8C;&#65" << "中一二A";
    QTest::newRow("above the basic plane") << "&#x1F600;&#131072;" << "😀\U00020000";
    // The last number has twenty digits and overflows even 64 bits. It must not wrap round to some
    // valid character; like the other three it becomes U+FFFD.
    QTest::newRow("zero, surrogate, too large") << "&#0;&#xD800;&#x110000;&#99999999999999999999;"
                                                 << "\ufffd\ufffd\ufffd\ufffd";
    // Numbers from 0x80 to 0x9F are read as Windows-1252 bytes: 147 is 0x93, the opening quotation
    // mark “, not the control character U+0093.
    QTest::newRow("C1 numbers as Windows-1252") << "&#x80;&#147;&#x94;&#x9F;" << "€“”Ÿ";
    QTest::newRow("C1 numbers Windows-1252 leaves") << "&#x81;&#x9D;" << "\u0081\u009d";
    QTest::newRow("noncharacters and controls kept") << "&#xFFFE;&#1;" << "\ufffe\u0001";
    QTest::newRow("leading zeros") << "&#x0000041;&#00066;" << "AB";
    QTest::newRow("nothing to decode") << "天地玄黄" << "天地玄黄";
  }

  void references() {
    QFETCH(QString, text);
    QFETCH(QString, decoded);
    QCOMPARE(decode_html_references(text), decoded);
  }

  void parser_data() {
    QTest::addColumn<QString>("html");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QStringList>("paragraphs");
    QTest::addColumn<QStringList>("links");

    QTest::newRow("no title element") << "<p>正文</p>" << "Quillora说明" << QStringList{"正文"} << QStringList{};
    QTest::newRow("title decoded and trimmed")
        << "<TITLE lang=zh>\n　甲 &amp; 乙 </Title><p>x</p>" << "甲 & 乙" << QStringList{"x"} << QStringList{};
    // Only some tags end a line. <BR/> parts 二三 from 四 and <h3> parts 四 from 五, but <b>, <span>
    // and <h7> do not, so 六七八九 stays whole.
    QTest::newRow("block tags by prefix, any case")
        << "<pre>一</pre><LINK rel=x>二<b>三</b><BR/>四<h3>五</h3><td>六<span>七</span>八<h7>九"
        << "Quillora说明" << QStringList{"一", "二三", "四", "五", "六七八九"} << QStringList{};
    // The quoted <p> inside the script shows why the content has to go along with the tags: with
    // the tags alone removed, the script's source would appear as paragraphs.
    QTest::newRow("style and script dropped with content")
        << "<style type=text/css>p { color: red }</style><SCRIPT>var p = '<p>';</SCRIPT>正文"
        << "Quillora说明" << QStringList{"正文"} << QStringList{};
    QTest::newRow("text's own line breaks and white space")
        << "<p>　　第一行\r\n第二行\u3000\r第三行\u2028第四行</p>\n\n<p> \t </p>" << "Quillora说明"
        << QStringList{"第一行", "第二行", "第三行", "第四行"} << QStringList{};
    // &ensp; decodes to a space character, which is then trimmed from the end of the line.
    // Trimming therefore has to come after decoding.
    QTest::newRow("references in the body")
        << "<p>&amp;, &lt; and &#x4e00; &copy; &ensp;</p>" << "Quillora说明" << QStringList{"&, < and 一 ©"}
        << QStringList{};
    QTest::newRow("link inside a paragraph")
        << "<p>详见<a href=\"https://zentoria.example/\" target=\"_blank\">主页</a>。</p>" << "Quillora说明"
        << QStringList{"详见。"} << QStringList{"https://zentoria.example/|主页"};
    // Tags are removed before references are decoded. <b> disappears, while &lt;乙&gt; becomes the
    // text "<乙>" and is not taken for a tag afterwards.
    QTest::newRow("link label without tags, address decoded")
        << "<a\n HREF=\" https://x.example/?a=1&amp;b=2 \"\n><b>甲</b>&lt;乙&gt;\n</A>" << "Quillora说明"
        << QStringList{} << QStringList{"https://x.example/?a=1&b=2|甲<乙>"};
    QTest::newRow("empty label kept, body without it")
        << "<p>前<a href=\"u\"><img src=\"x\"></a>后</p>" << "Quillora说明" << QStringList{"前后"}
        << QStringList{"u|"};
    // None of these three is a link: one has no href, one has another attribute before it, one has
    // it in single quotes. Their text is still cut from the paragraph, leaving 一二三四.
    QTest::newRow("anchors that are not links still leave the body")
        << "<p>一<a name=\"top\">锚</a>二<a class=\"c\" href=\"u\">类</a>三<a href='u'>单</a>四</p>"
        << "Quillora说明" << QStringList{"一二三四"} << QStringList{};
    QTest::newRow("links in document order")
        << "<a href=\"b\">乙</a><a href=\"a\">甲</a>" << "Quillora说明" << QStringList{}
        << QStringList{"b|乙", "a|甲"};
    // Lines equal to the title go first, wherever they stand, which leaves 软件说明, 正文, 软件说明. Now
    // 软件说明 leads and is dropped once; the one at the end stays.
    QTest::newRow("title lines and a leading 软件说明 dropped")
        << "<title>T</title><h1>T</h1><p>软件说明</p><p>正文</p><p>T</p><p>软件说明</p>" << "T"
        << QStringList{"正文", "软件说明"} << QStringList{};
    QTest::newRow("软件说明 dropped only as the first line")
        << "<p>正文</p><p>软件说明</p>" << "Quillora说明" << QStringList{"正文", "软件说明"} << QStringList{};
    QTest::newRow("markup-looking text stays text")
        << "<p>&lt;b&gt;粗&lt;/b&gt;</p>" << "Quillora说明" << QStringList{"<b>粗</b>"} << QStringList{};
  }

  void parser() {
    QFETCH(QString, html);
    QFETCH(QString, title);
    QFETCH(QStringList, paragraphs);
    QFETCH(QStringList, links);
    const HelpDocument doc = parse_help_html(html);
    QCOMPARE(doc.title, title);
    QCOMPARE(doc.paragraphs, paragraphs);
    QCOMPARE(link_rows(doc.links), links);
  }

  void reading_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");
    QTest::newRow("UTF-8") << QByteArray("<p>\xe8\xaf\xb4\xe6\x98\x8e</p>") << true << "<p>说明</p>";
    QTest::newRow("byte-order mark dropped") << QByteArray("\xef\xbb\xbfx") << true << "x";
    QTest::newRow("stray byte") << QByteArray("<p>\xff</p>") << false << "";
    // The first pair, CB B5, happens to be valid UTF-8. The second fails because F7 cannot
    // continue a character begun by C3, so the decoder has to check the whole file.
    QTest::newRow("GB18030") << QByteArray("<p>\xcb\xb5\xc3\xf7</p>") << false << "";
    // C0 AF spells "/" in two bytes where one suffices. Strict UTF-8 forbids such forms.
    QTest::newRow("overlong form") << QByteArray("<p>\xc0\xaf</p>") << false << "";
    QTest::newRow("encoded surrogate") << QByteArray("<p>\xed\xa0\x80</p>") << false << "";
    QTest::newRow("cut at the end") << QByteArray("<p>\xe8\xaf") << false << "";
    QTest::newRow("empty") << QByteArray() << false << "";
    // E3 80 80 is the ideographic space U+3000, which counts as blank here like the ASCII white
    // space.
    QTest::newRow("white space only") << QByteArray(" \r\n\t\xe3\x80\x80\n") << false << "";
    QTest::newRow("byte-order mark and blanks") << QByteArray("\xef\xbb\xbf \n") << false << "";
  }

  void reading() {
    QFETCH(QByteArray, bytes);
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("说明.html"));
    write_file(path, bytes);
    const std::optional<QString> got = read_help_file(path);
    // The optional keeps a refused file apart from an accepted one; the text column means nothing
    // in rows that are refused.
    QCOMPARE(got.has_value(), accepted);
    if (accepted) QCOMPARE(*got, text);
  }

  void file_precedence_data() {
    QTest::addColumn<QByteArray>("in_data");     // "-": no file
    QTest::addColumn<QByteArray>("in_program");  // "-": no file
    QTest::addColumn<QString>("title");
    QTest::newRow("data directory first") << QByteArray("<title>数据</title>") << QByteArray("<title>程序</title>")
                                          << "数据";
    QTest::newRow("only beside the program") << QByteArray("-") << QByteArray("<title>程序</title>") << "程序";
    QTest::newRow("blank file passed over") << QByteArray(" \n \n") << QByteArray("<title>程序</title>") << "程序";
    QTest::newRow("bad UTF-8 passed over") << QByteArray("<title>\xff</title>") << QByteArray("<title>程序</title>")
                                           << "程序";
    // The data directory has no file and the one beside the program is blank, so the search runs
    // through both places and ends at the built-in document.
    QTest::newRow("neither: built in") << QByteArray("-") << QByteArray("\n") << "QuilloraV2.3";
  }

  void file_precedence() {
    QFETCH(QByteArray, in_data);
    QFETCH(QByteArray, in_program);
    QFETCH(QString, title);
    QTemporaryDir data;
    QTemporaryDir program;
    if (in_data != "-") write_file(data.filePath(QStringLiteral("说明.html")), in_data);
    if (in_program != "-") write_file(program.filePath(QStringLiteral("说明.html")), in_program);
    // The title serves as the mark of which file was read. The list order is the precedence: data
    // directory, then program directory.
    QCOMPARE(parse_help_html(load_help_html({data.path(), program.path()})).title, title);
  }

  // The built-in document: the product's name as its heading, paragraphs,
  // and its two links at the end, both of them web addresses.
  void built_in_document() {
    const HelpDocument doc = parse_help_html(builtin_help_html());
    QCOMPARE(doc.title, QStringLiteral("QuilloraV2.3"));
    QVERIFY(doc.paragraphs.size() > 10);
    QVERIFY(!doc.paragraphs.contains(doc.title));
    QVERIFY(doc.paragraphs.front().startsWith(QStringLiteral("Quillora 是 Zentoria")));
    QCOMPARE(doc.links.size(), 2);
    for (const HelpLink& link : doc.links) {
      QVERIFY2(help_link_url(link.address) && link.address.startsWith(u"https://"), qPrintable(link.address));
      QVERIFY(!link.label.isEmpty());
    }
  }

  void link_addresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("opened");  // "" : not opened
    QTest::newRow("https") << "https://zentoria.example/a?b=1" << "https://zentoria.example/a?b=1";
    QTest::newRow("http, upper case, blanks") << "  HTTP://Zentoria.example/ " << "http://zentoria.example/";
    QTest::newRow("mailto") << "mailto:help@zentoria.example" << "mailto:help@zentoria.example";
    QTest::newRow("non-ASCII host and path") << "https://例子.example/路径" << "https://xn--fsqu00a.example/路径";
    QTest::newRow("mailto without recipient") << "mailto:" << "";
    // Only the recipient is left: a field that names a local file must not reach the mail program.
    QTest::newRow("mailto with an attachment")
        << "mailto:help@zentoria.example?attach=C:\\Users\\me\\secret.txt" << "mailto:help@zentoria.example";
    // Field names match in any case and come out in lower case. Subject and body survive, here
    // shown decoded as "问" and "a b"; cc, attachment and bcc are dropped.
    QTest::newRow("mailto: subject and body kept, other fields dropped")
        << "mailto:help@zentoria.example?Subject=%E9%97%AE&cc=x@y.example&body=a%20b&attachment=/etc/passwd&bcc=z@y.example"
        << "mailto:help@zentoria.example?subject=问&body=a b";
    QTest::newRow("mailto: an address with a field hidden after a fragment")
        << "mailto:help@zentoria.example#?attach=/etc/passwd" << "mailto:help@zentoria.example";
    QTest::newRow("http without host") << "http:///etc/passwd" << "";
    QTest::newRow("http with backslashes") << "http:\\\\server\\share" << "";
    QTest::newRow("file") << "file:///C:/Windows/System32/calc.exe" << "";
    QTest::newRow("file, upper case") << "FILE://server/share/a.exe" << "";
    QTest::newRow("UNC path") << "\\\\server\\share\\run.exe" << "";
    // A URL parser can take the drive letter for a scheme named "c", so having a scheme is not
    // enough to be opened.
    QTest::newRow("drive path") << "C:\\Windows\\notepad.exe" << "";
    QTest::newRow("program name") << "calc.exe" << "";
    QTest::newRow("scheme-relative") << "//zentoria.example/a" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "";
    QTest::newRow("other scheme") << "ftp://zentoria.example/a" << "";
    QTest::newRow("custom protocol handler") << "ms-settings:display" << "";
    QTest::newRow("empty") << "" << "";
  }

  void link_addresses() {
    QFETCH(QString, address);
    QFETCH(QString, opened);
    const std::optional<QUrl> url = help_link_url(address);
    // A refused address becomes a null QString, which QString's comparison treats as equal to the
    // "" in the rows.
    QCOMPARE(url ? url->toString() : QString(), opened);
  }

  // No 说明.html: the built-in document under its heading, in a window
  // sized and centred over the main window; each press opens one more.
  void built_in_window() {
    AppFixture fx;
    ReaderApp& app = fx.start_shown();
    HelpWindow* w = open_help(app);
    QVERIFY(w);
    QCOMPARE(w->windowTitle(), QStringLiteral("Quillora说明"));
    QVERIFY(w->isWindow());
    QCOMPARE(w->parentWidget(), &app);
    QCOMPARE(w->windowModality(), Qt::NonModal);
    QCOMPARE(w->findChild<QLabel*>(QStringLiteral("help_heading"))->text(), QStringLiteral("QuilloraV2.3"));

    // Sizes are scaled and rounded down: at a scale of 1.25 the window is 800 by 850. The expected
    // position uses these rounded sizes as well.
    const double scale = app._dpi_scale;
    const int width = static_cast<int>(std::floor(640 * scale));
    const int height = static_cast<int>(std::floor(680 * scale));
    QCOMPARE(w->size(), QSize(width, height));
    const QPoint origin = app.mapToGlobal(QPoint(0, 0));
    // Each coordinate is held at 0 or more. With a main window 500 wide at x = 0 and a scale of 1,
    // centring gives -70, which becomes 0.
    QCOMPARE(w->pos(), QPoint(std::max(0, origin.x() + (app.width() - width) / 2),
                              std::max(0, origin.y() + (app.height() - height) / 2)));

    const QStringList rows = box_rows(*w);
    QCOMPARE(rows.front(), QStringLiteral("caption:说明"));
    // One caption, the paragraphs and the two links. The heading is not among the rows, so it lies
    // outside the box.
    QCOMPARE(rows.size(), 1 + w->paragraphs()->count() + 2);
    QVERIFY(rows.at(rows.size() - 2).startsWith(u"link:"));
    QVERIFY(rows.back().startsWith(u"link:"));
    QCOMPARE(w->area()->verticalScrollBar()->width(), static_cast<int>(std::floor(16 * scale)));
    QTRY_VERIFY(w->area()->hasFocus());

    HelpWindow* second = open_help(app);
    QVERIFY(second && second != w);
    QVERIFY(w->isVisible());
    QCOMPARE(help_windows(app).size(), 2);
    QCOMPARE(fx.dialogs->take(), QStringList());

    // Escape closes the window that has the keyboard, as it closes a dialog.
    QApplication::setActiveWindow(second);
    QTRY_VERIFY(second->isActiveWindow());
    // The key goes to whichever widget has the focus, so the second window must be active by now;
    // otherwise Escape could close the first one.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_COMPARE(help_windows(app).size(), 1);
    QVERIFY(w->isVisible());
  }

  // Web and mail links open through the desktop; file:, UNC, drive and
  // program addresses are shown as text and open nothing; an anchor without
  // text shows nothing.
  void links_open_only_web_and_mail() {
    AppFixture fx;
    write_file(QDir(fx.dir.path()).filePath(QStringLiteral("说明.html")), LINK_PAGE);
    ReaderApp& app = fx.start_shown();
    HelpWindow* w = open_help(app);
    QVERIFY(w);
    QCOMPARE(box_rows(*w), (QStringList{"caption:说明", "paragraph:网页见。", "paragraph:<b>不是粗体</b>",
                                        "link:主页", "link:来信", "text:计算器", "text:共享", "text:记事本"}));

    // Handlers for file: and "c:" as well, to see that nothing reaches them.
    OpenedUrls opened({"http", "https", "mailto", "file", "c"});
    // The prefix "help_link" also matches "help_link_text", so the addresses shown as text are
    // clicked too and must open nothing.
    for (QLabel* label : w->box()->findChildren<QLabel*>()) {
      if (label->objectName().startsWith(u"help_link")) QTest::mouseClick(label, Qt::LeftButton);
    }
    // The keyboard reaches a link too.
    auto* mail = w->box()->findChildren<LinkLabel*>().at(1);
    mail->setFocus();
    QTest::keyClick(mail, Qt::Key_Space);

    // The first two come from the mouse clicks, the third from the Space key on the mail link.
    QCOMPARE(opened.urls, (QList<QUrl>{QUrl(QStringLiteral("https://zentoria.example/a?x=1&y=2")),
                                   QUrl(QStringLiteral("mailto:help@zentoria.example")),
                                   QUrl(QStringLiteral("mailto:help@zentoria.example"))}));
    for (QLabel* label : w->box()->findChildren<QLabel*>()) QCOMPARE(label->textFormat(), Qt::PlainText);
    QCOMPARE(fx.dialogs->take(), QStringList());
  }

  // The paragraphs wrap at the box's width less their side margins,
  // narrower when the window narrows and longer when it widens.
  void paragraphs_rewrap_on_resize() {
    AppFixture fx;
    write_file(QDir(fx.dir.path()).filePath(QStringLiteral("说明.html")),
               QStringLiteral("<p>%1</p>").arg(QString(400, QChar(u'说'))).toUtf8());
    ReaderApp& app = fx.start_shown();
    HelpWindow* w = open_help(app);
    QVERIFY(w);
    HelpParagraphs* p = w->paragraphs();
    // The widget ends up exactly as tall as its lines at its width, however
    // its layouts guessed before.
    const auto fits_its_lines = [p] { return p->height() == p->paragraph_rect(p->count() - 1).bottom() + 1; };
    const int margins = static_cast<int>(std::floor(36 * app._dpi_scale));
    QTRY_COMPARE(w->wrap_width(), w->box()->width() - margins);
    QTRY_VERIFY(fits_its_lines());
    // Holds a height in pixels, not a number of lines. The text stays the same, so more lines
    // always mean a taller widget.
    const int lines_wide = p->height();

    w->resize(w->width() - 200, w->height());
    QTRY_COMPARE(w->wrap_width(), w->box()->width() - margins);
    QTRY_VERIFY(p->height() > lines_wide);
    QTRY_VERIFY(fits_its_lines());
    QVERIFY(p->width() <= w->wrap_width() + 36);

    // The window was 200 narrower, so it is now 200 wider than when it opened, and the height must
    // fall below the first one.
    w->resize(w->width() + 400, w->height());
    QTRY_COMPARE(w->wrap_width(), w->box()->width() - margins);
    QTRY_VERIFY(p->height() < lines_wide);
    QTRY_VERIFY(fits_its_lines());

    // However narrow, the wrap width stays at 120 or more.
    w->resize(w->width() - w->box()->width() + 130, w->height());
    // The resize changes the window by the difference between the box's width and 130. Less the
    // margins, 94 would be left at a scale of 1, so the lower limit of 120 applies.
    QTRY_COMPARE(w->box()->width(), 130);
    QCOMPARE(w->wrap_width(), 120);
  }

  // A notch of the wheel scrolls a tenth of the visible height: −⌊delta ÷
  // 120⌋ units, so half a notch up does nothing and half a notch down one
  // unit.
  void wheel_scrolls_by_whole_units() {
    AppFixture fx;
    QString page;
    for (int i = 0; i < 200; ++i) page += QStringLiteral("<p>第%1段</p>").arg(i);
    write_file(QDir(fx.dir.path()).filePath(QStringLiteral("说明.html")), page.toUtf8());
    ReaderApp& app = fx.start_shown();
    HelpWindow* w = open_help(app);
    QVERIFY(w);
    QScrollBar* bar = w->area()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    // The unit is worked out from the visible height, not fixed: a viewport 550 high scrolls by
    // 55. The lower limit of 1 keeps a very low window scrolling.
    const int unit = std::max(1, w->area()->viewport()->height() / 10);
    auto wheel = [&](int delta) {
      // Over a paragraph the wheel reaches the area as well; Qt passes on
      // only the events of a real wheel, so this one goes to it directly.
      QWidget* target = w->area()->viewport();
      const QPointF at(5, 5);
      QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
      QApplication::sendEvent(target, &e);
    };
    // Each step starts where the last one ended, so their order matters: -240 moves two units
    // down, 120 one up, 60 none, and -60 one down, back to two units.
    bar->setValue(0);
    wheel(-240);
    QCOMPARE(bar->value(), 2 * unit);
    wheel(120);
    QCOMPARE(bar->value(), unit);
    wheel(60);
    QCOMPARE(bar->value(), unit);
    wheel(-60);
    QCOMPARE(bar->value(), 2 * unit);
  }
};

// The .moc file included next is generated from this source because the Q_OBJECT class is defined
// here and not in a header; it has to come after the class.
QUILLORA_APP_TEST_MAIN(HelpTest)
#include "help_test.moc"
