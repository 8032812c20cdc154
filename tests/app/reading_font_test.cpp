// The reading font: the lenient test of family names, the default family
// and the font label, the family dialog (its order, preselection, fallback
// list, preview, confirming and cancelling, the choice kept across a
// restart) and the size box, which applies what is typed at every key
// release.

#include <optional>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>

#include "widgets/read_only_text.h"
#include "panels/reading_font.h"
#include "panels/reading_pane.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

using Families = std::optional<QStringList>;
// Lets QVariant hold the optional list, so that addColumn<Families> and QFETCH can carry it. It
// stands outside any namespace, as Qt requires. std::nullopt means that the system cannot be
// asked, which is not the same as an empty list.
Q_DECLARE_METATYPE(Families)

namespace {

// The reference belongs to the running app and must not be used after that app is reset.
ReadingFont& font_of(ReaderApp& app) { return *app.reading->reading_font(); }
QFont view_font(ReaderApp& app) { return app.reading->text()->font(); }
QColor label_colour(const QLabel* label) { return label->palette().color(QPalette::WindowText); }

// The family goes into the JSON unescaped, so it must contain no quote or backslash.
QByteArray config_with_font(const QString& family) {
  return "{\"font_family\": \"" + family.toUtf8() + "\", \"speed_mode\": \"full\", \"search_history\": [], "
         "\"bookmarks\": []}";
}

// Types into the size box as a person does: each key pressed and released.
void type_size(QSpinBox* box, const QString& keys) {
  // keyClick sends a press and a release, and the box applies its text at the release. Since
  // toLatin1 turns other characters into 0, keys must stay within Latin-1.
  for (const QChar c : keys) QTest::keyClick(box, c.toLatin1());
}

}  // namespace

// Qt Test runs each private slot as a test, except cleanup, which runs after every test and data
// row, and the slots ending in _data, which fill the table for the slot with the same stem.
class ReadingFontTest : public QObject {
  Q_OBJECT

 private slots:
  // The source is set for the whole process, so without this a test would inherit the families of
  // the one before it.
  void cleanup() { set_font_family_source({}); }

  void lenient_family_names_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("available");
    // One plain name, one that only an alias can reach and one containing spaces, so that each
    // matching rule has something to hit.
    const QStringList sys = {QStringLiteral("SimSun"), QStringLiteral("微软雅黑"),
                             QStringLiteral("Noto Serif CJK SC")};
    QTest::newRow("exact") << sys << QStringLiteral("SimSun") << true;
    QTest::newRow("leading @") << sys << QStringLiteral("@SimSun") << true;
    QTest::newRow("every leading @") << sys << QStringLiteral("@@SimSun") << true;
    // Only @ signs at the start are dropped. This one stays in the key, which then matches
    // nothing.
    QTest::newRow("@ inside is kept") << sys << QStringLiteral("Sim@Sun") << false;
    QTest::newRow("lower case") << sys << QStringLiteral("simsun") << true;
    QTest::newRow("spaces") << sys << QStringLiteral("Sim Sun") << true;
    // Installed names are reduced in the same way as the name asked for: "Noto Serif CJK SC"
    // becomes "notoserifcjksc".
    QTest::newRow("installed name with spaces") << sys << QStringLiteral("notoserifcjksc") << true;
    // Only the ordinary blank is dropped. A tab or an ideographic space remains part of the name.
    QTest::newRow("a tab is no space") << sys << QStringLiteral("Sim\tSun") << false;
    QTest::newRow("ideographic space is no space") << sys << QStringLiteral("Sim\u3000Sun") << false;
    // No installed name is spelled like this. It counts as available because its alias, 微软雅黑, is
    // installed.
    QTest::newRow("alias") << sys << QStringLiteral("Microsoft YaHei") << true;
    // The alias is looked up by the reduced name too: "@MSYH BD" loses its @, its capitals and its
    // blank.
    QTest::newRow("alias by key, @ and case") << sys << QStringLiteral("@MSYH BD") << true;
    QTest::newRow("alias to a family not installed") << sys << QStringLiteral("KaiTi") << false;
    // SimSun is installed, but the Chinese name does not lead back to it.
    QTest::newRow("aliases go one way only") << sys << QStringLiteral("宋体") << false;
    // The alias leads to 微软雅黑 without a blank, while the installed name has one. Unlike a name
    // asked for directly, an alias target is not reduced before comparing, so this finds nothing.
    QTest::newRow("alias target compared exactly")
        << QStringList{QStringLiteral("微软 雅黑")} << QStringLiteral("Microsoft YaHei") << false;
    QTest::newRow("unknown") << sys << QStringLiteral("Comic Sans") << false;
    QTest::newRow("empty") << sys << QString() << false;
    QTest::newRow("nothing installed") << QStringList{} << QStringLiteral("SimSun") << false;
  }
  void lenient_family_names() {
    QFETCH(QStringList, installed);
    QFETCH(QString, name);
    QFETCH(bool, available);
    QCOMPARE(font_available(name, QSet<QString>(installed.cbegin(), installed.cend())), available);
  }

  void typed_sizes_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("size");  // 0: ignored
    QTest::newRow("number") << QStringLiteral("16") << 16;
    QTest::newRow("blanks around") << QStringLiteral(" 30 ") << 30;
    // The box's minimum of 10 is not applied here, because typing 30 has to pass through 3.
    QTest::newRow("below the box's range") << QStringLiteral("3") << 3;
    QTest::newRow("plus sign") << QStringLiteral("+12") << 12;
    // Full-width digits count by their digit value, so a number typed with an input method in that
    // mode still works.
    QTest::newRow("full-width digits") << QStringLiteral("１８") << 18;
    QTest::newRow("zero") << QStringLiteral("0") << 0;
    QTest::newRow("negative") << QStringLiteral("-5") << 0;
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("half typed") << QStringLiteral("1a") << 0;
    QTest::newRow("blank inside") << QStringLiteral("1 6") << 0;
    // Too large for an int: it is ignored, not wrapped or capped.
    QTest::newRow("huge") << QStringLiteral("99999999999999999999") << 0;
  }
  void typed_sizes() {
    QFETCH(QString, text);
    QFETCH(int, size);
    // A 0 in the table expects std::nullopt, so a function that returned an optional holding 0
    // would fail.
    QCOMPARE(typed_font_size(text), size == 0 ? std::nullopt : std::optional<int>(size));
  }

  void label_and_family_in_use_data() {
    QTest::addColumn<QString>("chosen");  // "" : none in config.json
    QTest::addColumn<Families>("installed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("colour");
    QTest::addColumn<QString>("family");
    const Families sys = QStringList{QStringLiteral("微软雅黑"), QStringLiteral("SimSun")};
    // The label speaks of the choice, not of the font in use: it says that nothing is chosen while
    // the text is already set in the default family.
    QTest::newRow("none chosen, default through the alias")
        << QString() << sys << QStringLiteral("（空）") << QStringLiteral("#555555") << QStringLiteral("Microsoft YaHei");
    // 楷体 comes first in the installed list but is passed over. The order of the program's own
    // preferences decides, and the first of them has no match here.
    QTest::newRow("none chosen, second preference")
        << QString() << Families(QStringList{QStringLiteral("楷体"), QStringLiteral("SimSun")})
        << QStringLiteral("（空）") << QStringLiteral("#555555") << QStringLiteral("SimSun");
    // With no list to test against, the first preference is taken untested.
    QTest::newRow("none chosen, system cannot be asked")
        << QString() << Families() << QStringLiteral("（空）") << QStringLiteral("#555555")
        << QStringLiteral("Microsoft YaHei");
    // The name is kept as the config spells it and is not replaced by the installed "SimSun".
    QTest::newRow("chosen, available by key") << QStringLiteral("sim sun") << sys << QStringLiteral("sim sun")
                                              << QStringLiteral("#555555") << QStringLiteral("sim sun");
    // The missing family is still given to the view. Only the label, in red, tells the user about
    // it.
    QTest::newRow("chosen, missing")
        << QStringLiteral("Gone Font") << sys << QStringLiteral("不存在的字体Gone Font（不可用，请重新选择）")
        << QStringLiteral("#c62828") << QStringLiteral("Gone Font");
    // A chosen family that cannot be checked is reported as missing, whereas an unchecked default
    // is simply used.
    QTest::newRow("chosen, system cannot be asked")
        << QStringLiteral("SimSun") << Families() << QStringLiteral("不存在的字体SimSun（不可用，请重新选择）")
        << QStringLiteral("#c62828") << QStringLiteral("SimSun");
  }
  void label_and_family_in_use() {
    QFETCH(QString, chosen);
    QFETCH(Families, installed);
    QFETCH(QString, label);
    QFETCH(QString, colour);
    QFETCH(QString, family);
    // Captured by value because the source stays set until cleanup, when this function's locals
    // are already gone. It is set before the start so that the first font already comes from it.
    set_font_family_source([installed] { return installed; });
    AppFixture f;
    // Without a choice no config.json is written at all, which also covers a first start.
    if (!chosen.isEmpty()) f.write_config(config_with_font(chosen));
    ReaderApp& app = f.start();
    const ReadingFont& font = font_of(app);
    QCOMPARE(font.lbl_font->text(), label);
    QCOMPARE(label_colour(font.lbl_font).name(), colour);
    // QFont::family returns the family asked for, not the one Qt substitutes, so this holds on
    // machines without these fonts.
    QCOMPARE(view_font(app).family(), family);
    QCOMPARE(view_font(app).pointSize(), 16);
    QCOMPARE(font.spn_font->value(), 16);
  }

  void dialog_lists_in_code_point_order_and_preselects_data() {
    QTest::addColumn<Families>("installed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QString>("preselected");  // "" : none
    // Unsorted on purpose. 𠀀 is U+20000, stored as a surrogate pair starting with 0xD840, and Ｆ is
    // U+FF26: comparing UTF-16 units would put 𠀀Font before ＦＷ, comparing code points puts it
    // after.
    const QStringList sys = {QStringLiteral("宋体"), QStringLiteral("𠀀Font"), QStringLiteral("ＦＷ"),
                             QStringLiteral("SimSun"), QStringLiteral("Sim Sun"), QStringLiteral("微软雅黑")};
    const QStringList ordered = {QStringLiteral("Sim Sun"), QStringLiteral("SimSun"), QStringLiteral("宋体"),
                                 QStringLiteral("微软雅黑"), QStringLiteral("ＦＷ"), QStringLiteral("𠀀Font")};
    QTest::newRow("exact name") << Families(sys) << QStringLiteral("SimSun") << ordered << QStringLiteral("SimSun");
    // Both "Sim Sun" and "SimSun" reduce to "simsun". Without an exact match the first in list
    // order wins, and the blank sorts before "S".
    QTest::newRow("first by key") << Families(sys) << QStringLiteral("@SIMSUN") << ordered
                                  << QStringLiteral("Sim Sun");
    // The rest of the program accepts this name through its alias, but the dialog has no row
    // spelled that way and selects nothing.
    QTest::newRow("no alias in the dialog") << Families(sys) << QStringLiteral("Microsoft YaHei") << ordered
                                            << QString();
    QStringList many;
    // Padding to three digits makes numeric order and code point order the same, so this list
    // serves as both the source and the expected rows.
    for (int k = 0; k < 600; ++k) many << QStringLiteral("Font %1").arg(k, 3, 10, QLatin1Char('0'));
    QTest::newRow("far down a long list") << Families(many) << QStringLiteral("font 555") << many
                                          << QStringLiteral("Font 555");
    QTest::newRow("fallback list") << Families() << QStringLiteral("SimSun")
                                   << QStringList{QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun"),
                                                  QStringLiteral("宋体")}
                                   << QStringLiteral("SimSun");
  }
  void dialog_lists_in_code_point_order_and_preselects() {
    QFETCH(Families, installed);
    QFETCH(QString, chosen);
    QFETCH(QStringList, listed);
    QFETCH(QString, preselected);
    set_font_family_source([installed] { return installed; });
    AppFixture f;
    f.write_config(config_with_font(chosen));
    ReaderApp& app = f.start_shown();
    QStringList seen;
    // No row expects this value, so the test also fails if the callback below never runs.
    QString selected = QStringLiteral("(none)");
    QString title;
    bool modal = false;
    // Has to be arranged before on_select_font, which does not return until the dialog has closed.
    // Results are copied out to be compared afterwards.
    when_modal<FontDialog>([&](FontDialog& d) {
      title = d.windowTitle();
      modal = d.isModal() && d.parentWidget() == &app;
      for (int i = 0; i < d.list->count(); ++i) seen << d.list->item(i)->text();
      selected = d.selected().value_or(QString());
      // A selected row must also be scrolled into view, which matters for row 555 of 600. A
      // failing check in here leaves only the lambda, but Qt Test still records it.
      if (d.selected()) QVERIFY(d.list->viewport()->rect().contains(d.list->visualItemRect(d.list->currentItem())));
      QCOMPARE(d.preview->text(), QStringLiteral("预览文字 Preview 123"));
      // The preview starts in the family from the config, even where the list has no row for it.
      QCOMPARE(d.preview->font().family(), chosen);
      QCOMPARE(d.preview->font().pointSize(), 14);
    });
    font_of(app).on_select_font();
    QCOMPARE(title, QStringLiteral("选择字体"));
    QVERIFY(modal);
    QCOMPARE(seen, listed);
    QCOMPARE(selected, preselected);
    QCOMPARE(app.reading->reading_font()->chosen_family(), std::optional<QString>(chosen));
  }

  void choosing_a_family_is_used_saved_and_kept() {
    const QStringList sys = {QStringLiteral("SimSun"), QStringLiteral("KaiTi"), QStringLiteral("楷体")};
    set_font_family_source([sys] { return Families(sys); });
    AppFixture f;
    {
      ReaderApp& app = f.start_shown();
      ReadingFont& font = font_of(app);
      // Differs from the default of 16, so the check further down shows that choosing a family
      // keeps the size.
      font.spn_font->setValue(20);

      // Cancelling changes nothing, whatever was selected.
      when_modal<FontDialog>([](FontDialog& d) {
        // Gives the cancel button a selection to discard.
        d.list->setCurrentRow(0);
        d.btn_cancel->click();
      });
      font.on_select_font();
      QCOMPARE(app.reading->reading_font()->chosen_family(), std::nullopt);
      // Neither the new size nor the cancelled dialog has written a config file.
      QVERIFY(!QFile::exists(f.paths().config_path));

      // "确定" without a selection leaves the dialog open; with one, the
      // family is in use at the size set, shown, and saved.
      bool stayed_open = false;
      QString preview_family;
      when_modal<FontDialog>([&](FontDialog& d) {
        d.list->clearSelection();
        d.btn_ok->click();
        stayed_open = d.isVisible();
        // The rows are sorted as KaiTi, SimSun, 楷体, so index 1 is SimSun. The preview has to
        // follow the selection by itself, before anything is confirmed.
        d.list->item(1)->setSelected(true);  // "SimSun"
        preview_family = d.preview->font().family();
        d.btn_ok->click();
      });
      font.on_select_font();
      QVERIFY(stayed_open);
      QCOMPARE(preview_family, QStringLiteral("SimSun"));
      QCOMPARE(app.reading->reading_font()->chosen_family(), std::optional<QString>(QStringLiteral("SimSun")));
      QCOMPARE(view_font(app).family(), QStringLiteral("SimSun"));
      QCOMPARE(view_font(app).pointSize(), 20);
      QCOMPARE(font.lbl_font->text(), QStringLiteral("SimSun"));
      QCOMPARE(read_file(f.paths().config_path),
               QByteArray("{\"font_family\": \"SimSun\", \"speed_mode\": \"full\", \"search_history\": [], "
                          "\"bookmarks\": []}"));
      QCOMPARE(f.dialogs->take(), QStringList{});
    }
    // A new run: the family again, the size back to 16.
    f.app.reset();
    // Reads the config written above through the same fixture. The inner block keeps references to
    // the first app from being used after its reset.
    ReaderApp& again = f.start();
    QCOMPARE(view_font(again).family(), QStringLiteral("SimSun"));
    QCOMPARE(view_font(again).pointSize(), 16);
    QCOMPARE(font_of(again).lbl_font->text(), QStringLiteral("SimSun"));
  }

  void size_box_applies_what_is_typed_at_each_key_release() {
    AppFixture f;
    ReaderApp& app = f.start_shown();
    QSpinBox* box = font_of(app).spn_font;
    box->setFocus();
    QCOMPARE(box->minimum(), 10);
    QCOMPARE(box->maximum(), 48);
    QCOMPARE(box->singleStep(), 2);

    // With the old text selected, the first digit replaces "16" instead of being added to it.
    box->selectAll();
    type_size(box, QStringLiteral("3"));
    QCOMPARE(view_font(app).pointSize(), 3);  // below the range, and not the box's value yet
    QCOMPARE(box->value(), 16);
    type_size(box, QStringLiteral("0"));
    QCOMPARE(view_font(app).pointSize(), 30);

    // Cleared, or a size of 0: nothing changes.
    box->selectAll();
    // Deletes the selected text. An empty box gives no size, so the font stays at 30.
    QTest::keyClick(box, Qt::Key_Backspace);
    QCOMPARE(box->text(), QString());
    QCOMPARE(view_font(app).pointSize(), 30);
    type_size(box, QStringLiteral("0"));
    QCOMPARE(view_font(app).pointSize(), 30);

    // The arrows step from the box's value.
    box->selectAll();
    type_size(box, QStringLiteral("24"));
    // 24 plus the step of 2 gives 26. The two steps down then lead through 24 to 22.
    QTest::keyClick(box, Qt::Key_Up);
    QCOMPARE(view_font(app).pointSize(), 26);
    QTest::keyClick(box, Qt::Key_Down);
    QTest::keyClick(box, Qt::Key_Down);
    QCOMPARE(view_font(app).pointSize(), 22);

    // When editing ends the box shows its value again, and the font
    // follows what it shows.
    box->selectAll();
    type_size(box, QStringLiteral("5"));
    QCOMPARE(view_font(app).pointSize(), 5);
    // Losing the focus ends editing. "5" is below the minimum and never became the value, so the
    // box returns to 22 and takes the font back from 5.
    box->clearFocus();
    QCOMPARE(box->text(), QStringLiteral("22"));
    QCOMPARE(view_font(app).pointSize(), 22);
    QVERIFY(!QFile::exists(f.paths().config_path));  // the size is not remembered
  }
};

// The .moc include has to stay below the class: with Q_OBJECT in a .cpp file, the meta-object code
// through which Qt Test finds the slots comes in there.
QUILLORA_APP_TEST_MAIN(ReadingFontTest)
#include "reading_font_test.moc"
