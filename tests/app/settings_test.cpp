// config.json: the exact form written, reading it back, and every way a
// file can be wrong (which always gives the defaults, never a failure).

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include "file_limit.h"
#include "settings.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

// Checks the bytes that settings_json and write_settings produce, what parse_settings and
// read_settings recover from them, and how load_settings moves a faulty file aside. Two of the
// tests are table-driven: a slot ending in _data fills the rows, and Qt Test runs the slot of the
// same name once for each row. Tests that touch the disk each work in their own QTemporaryDir, so
// no files pass from one test to another, but within a test later steps rely on the files left by
// earlier ones. Registering Settings as a metatype is what lets it be a column type for addColumn
// and QFETCH.
Q_DECLARE_METATYPE(Settings)

namespace {

// A font of nullopt is distinct from an empty text: it stands for "no font set" and is written as
// null.
Settings make(std::optional<QString> font, QString mode, QStringList history, QList<Bookmark> bookmarks) {
  Settings s;
  s.font_family = std::move(font);
  s.speed_mode = std::move(mode);
  s.search_history = std::move(history);
  s.bookmarks = std::move(bookmarks);
  return s;
}

// Builds the JSON text directly, without settings_json: n = 2 gives {"search_history": ["q0",
// "q1"]}, and n = 0 gives an empty list. The number in each entry shows which end of a long list
// was cut.
QByteArray history_json(int n) {
  QByteArray out = "{\"search_history\": [";
  for (int i = 0; i < n; ++i) out += (i > 0 ? ", " : "") + ("\"q" + QByteArray::number(i) + "\"");
  return out + "]}";
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  // The expected bytes are spelled out by hand, so a change in key order, spacing or escaping
  // fails here even if the reader would accept it. Adjacent literals join into one line, and the
  // written text has no line break at its end.
  void settings_written_in_their_fixed_form_and_read_back_data() {
    QTest::addColumn<Settings>("settings");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("defaults") << Settings{}
                              << QByteArray(R"({"font_family": null, "speed_mode": "full", )"
                                            R"("search_history": [], "bookmarks": []})");
    QTest::newRow("every field, non-ASCII as itself")
        << make(QStringLiteral("宋体"), QStringLiteral("light"), {QStringLiteral("學而時習"), QStringLiteral("嵇康 易")},
                {Bookmark{3, QStringLiteral("論語"), 0, QStringLiteral("學而第一")},
                 Bookmark{12, QStringLiteral("孟子"), 7, QStringLiteral("孟子見梁惠王")}})
        << QByteArray(R"({"font_family": "宋体", "speed_mode": "light", "search_history": ["學而時習", "嵇康 易"], )"
                      R"("bookmarks": [{"fid": 3, "name": "論語", "line_no": 0, "preview": "學而第一"}, )"
                      R"({"fid": 12, "name": "孟子", "line_no": 7, "preview": "孟子見梁惠王"}]})");
    QTest::newRow("quotes, backslashes and control characters escaped")
        << make(QStringLiteral("A \"B\" \\ C"), QStringLiteral("full"),
                {QStringLiteral("a\tb\nc\rd"), QString(QChar(0x01)) + QChar(0x08) + QChar(0x0c)}, {})
        << QByteArray("{\"font_family\": \"A \\\"B\\\" \\\\ C\", \"speed_mode\": \"full\", "
                      "\"search_history\": [\"a\\tb\\nc\\rd\", \"\\u0001\\b\\f\"], \"bookmarks\": []}");
    QTest::newRow("characters beyond the BMP as themselves, a lone surrogate escaped")
        << make(std::nullopt, QStringLiteral("full"),
                {QString::fromUtf8("\xF0\xA0\x80\x80\xE5\xAD\x97"), QString(QChar(0xD800)) + QStringLiteral("x")}, {})
        << QByteArray("{\"font_family\": null, \"speed_mode\": \"full\", \"search_history\": "
                      "[\"\xF0\xA0\x80\x80\xE5\xAD\x97\", \"\\ud800x\"], \"bookmarks\": []}");
    // 9007199254740991 is 2^53 - 1, the top of the range in which a double holds every integer
    // exactly. The null QString preview is written as "" and still compares equal when read back,
    // because QString's == does not tell null from empty.
    QTest::newRow("large ids and an unknown mode kept")
        << make(std::nullopt, QStringLiteral("turbo"), {},
                {Bookmark{9007199254740991, QStringLiteral("n"), 123456789, QString()}})
        << QByteArray(R"({"font_family": null, "speed_mode": "turbo", "search_history": [], )"
                      R"("bookmarks": [{"fid": 9007199254740991, "name": "n", "line_no": 123456789, "preview": ""}]})");
  }

  // The bytes are fixed to the character, and what is written reads back as
  // the same settings.
  void settings_written_in_their_fixed_form_and_read_back() {
    QFETCH(Settings, settings);
    QFETCH(QByteArray, expected);

    QCOMPARE(settings_json(settings), expected);
    QCOMPARE(parse_settings(settings_json(settings)), settings);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(write_settings(path, settings));
    QCOMPARE(read_file(path), expected);
    QCOMPARE(read_settings(path), settings);
  }

  // The damaged column is separate from the settings expected: a file can yield plain defaults and
  // still be sound, as with nulls for every key, or yield useful values and still be damaged.
  void faulty_files_keep_what_is_right_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Settings>("expected");
    QTest::addColumn<bool>("damaged");

    const Settings defaults;
    const Bookmark a{1, QStringLiteral("論語"), 0, QStringLiteral("學而")};
    const Bookmark b{2, QStringLiteral("孟子"), 3, QString()};
    // Empty input counts as damaged for parse_settings, although load_settings leaves an empty
    // file in place without a notice.
    QTest::newRow("empty file") << QByteArray() << defaults << true;
    // The font stands complete before the cut, yet it is not rescued: a text that breaks off gives
    // the defaults throughout.
    QTest::newRow("cut off in the middle") << QByteArray("{\"font_family\": \"宋体\", \"speed_mo") << defaults << true;
    QTest::newRow("top level is a list") << QByteArray(R"(["宋体"])") << defaults << true;
    QTest::newRow("top level is a text") << QByteArray(R"("light")") << defaults << true;
    QTest::newRow("not UTF-8") << QByteArray("{\"font_family\": \"\xB7\xC2\xCB\xCE\"}") << defaults << true;
    QTest::newRow("every value null")
        << QByteArray(R"({"font_family": null, "speed_mode": null, "search_history": null, "bookmarks": null})")
        << defaults << false;
    QTest::newRow("font given as a number")
        << QByteArray(R"({"font_family": 3, "speed_mode": "light"})")
        << make(std::nullopt, QStringLiteral("light"), {}, {}) << true;
    QTest::newRow("mode given as a list")
        << QByteArray(R"({"font_family": "KaiTi", "speed_mode": ["light"]})")
        << make(QStringLiteral("KaiTi"), QStringLiteral("full"), {}, {}) << true;
    // The mode is checked for being a text, not against a list of known modes, so this is no
    // damage.
    QTest::newRow("unknown mode read as it stands")
        << QByteArray(R"({"speed_mode": "turbo"})") << make(std::nullopt, QStringLiteral("turbo"), {}, {}) << false;
    QTest::newRow("history given as a text")
        << QByteArray(R"({"search_history": "學而", "speed_mode": "light"})")
        << make(std::nullopt, QStringLiteral("light"), {}, {}) << true;
    QTest::newRow("history holding a number: the texts kept")
        << QByteArray(R"({"search_history": ["學而", 1, "孟子"]})")
        << make(std::nullopt, QStringLiteral("full"), {QStringLiteral("學而"), QStringLiteral("孟子")}, {}) << true;
    QTest::newRow("bookmark without its preview: the others kept")
        << QByteArray(R"({"bookmarks": [{"fid": 1, "name": "論語", "line_no": 0, "preview": "學而"}, )"
                      R"({"fid": 1, "name": "a", "line_no": 0}, {"fid": 2, "name": "孟子", "line_no": 3, "preview": ""}]})")
        << make(std::nullopt, QStringLiteral("full"), {}, {a, b}) << true;
    // 1.5 is not rounded to a line; the whole bookmark is dropped and the next one kept.
    QTest::newRow("bookmark with a fractional line")
        << QByteArray(R"({"bookmarks": [{"fid": 1, "name": "a", "line_no": 1.5, "preview": ""}, )"
                      R"({"fid": 2, "name": "孟子", "line_no": 3, "preview": ""}]})")
        << make(std::nullopt, QStringLiteral("full"), {}, {b}) << true;
    QTest::newRow("bookmark id as a text")
        << QByteArray(R"({"bookmarks": [{"fid": "1", "name": "a", "line_no": 1, "preview": ""}]})") << defaults << true;
    // Commas trail in three places: after a bookmark's last member, after the last bookmark with
    // blanks following, and at the end of the object. The history entry "a,]" has the same look
    // inside a text and must come through unchanged, so commas within quotes may not be touched.
    QTest::newRow("a trailing comma in the bookmarks")
        << QByteArray("{\"font_family\": \"宋体\", \"bookmarks\": [{\"fid\": 1, \"name\": \"論語\", \"line_no\": 0, "
                      "\"preview\": \"學而\"}, {\"fid\": 2, \"name\": \"孟子\", \"line_no\": 3, \"preview\": \"\",},  ], "
                      "\"search_history\": [\"a,]\"],}")
        << make(QStringLiteral("宋体"), QStringLiteral("full"), {QStringLiteral("a,]")}, {a, b}) << true;
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"theme": "dark", "search_history": ["孟子"]})")
        << make(std::nullopt, QStringLiteral("full"), {QStringLiteral("孟子")}, {}) << false;
  }

  // A list is read item by item: what is right is kept, and the file is
  // marked damaged whenever anything in it was passed over.
  void faulty_files_keep_what_is_right() {
    QFETCH(QByteArray, bytes);
    QFETCH(Settings, expected);
    QFETCH(bool, damaged);
    // Starts as the opposite of the expected value, so a parse that never sets the flag fails in
    // either case.
    bool found = !damaged;
    QCOMPARE(parse_settings(bytes, &found), expected);
    QCOMPARE(found, damaged);
  }

  // A damaged file is kept aside at start, never over an earlier copy, and
  // says so; a whole, missing or empty one is left where it is.
  void damaged_file_kept_aside() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // The comma after the only bookmark makes the file damaged while leaving the bookmark
    // readable, so both the notice and the kept setting can be checked.
    const QByteArray first = R"({"bookmarks": [{"fid": 1, "name": "論語", "line_no": 0, "preview": "學而"},]})";
    const QByteArray second = R"({"font_family": 7})";
    write_file(path, first);
    LoadedSettings loaded = load_settings(path);
    QCOMPARE(loaded.settings.bookmarks.size(), 1);
    QCOMPARE(loaded.notice, QStringLiteral("设置文件 config.json 有误，已原样另存为 config.json.bad；可读的设置已载入"));
    // The file is moved, not copied, which leaves the name free for the next write.
    QVERIFY(!QFile::exists(path));
    QCOMPARE(read_file(path + QStringLiteral(".bad")), first);

    // With .bad taken, the next copies go to .bad.1 and then .bad.2.
    write_file(path, second);
    QCOMPARE(load_settings(path).notice,
             QStringLiteral("设置文件 config.json 有误，已原样另存为 config.json.bad.1；可读的设置已载入"));
    write_file(path, "{");
    QVERIFY(load_settings(path).notice.contains(QStringLiteral("config.json.bad.2")));
    QCOMPARE(read_file(path + QStringLiteral(".bad")), first);
    QCOMPARE(read_file(path + QStringLiteral(".bad.1")), second);

    // A file of blanks alone is treated like an empty one: no notice, and its bytes stay as they
    // were.
    for (const QByteArray& whole : {settings_json(Settings{}), QByteArray(), QByteArray(" \n")}) {
      write_file(path, whole);
      QCOMPARE(load_settings(path).notice, QString());
      QCOMPARE(read_file(path), whole);
    }
    QVERIFY(QFile::remove(path));
    QCOMPARE(load_settings(path).notice, QString());
    // Only .bad, .bad.1 and .bad.2 remain, so the loads without a notice made no copies.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).size(), 3);

    // Unreadable: a folder where the file should be.
    QVERIFY(QDir().mkdir(path));
    // The folder itself is moved aside under the next free number, so the path can hold a file
    // again.
    QVERIFY(load_settings(path).notice.contains(QStringLiteral("config.json.bad.3")));
    QVERIFY(!QFileInfo::exists(path));
  }

  void missing_file_gives_defaults() {
    QTemporaryDir dir;
    QCOMPARE(read_settings(dir.filePath(QStringLiteral("config.json"))), Settings{});
  }

  void history_cut_to_fifty_bookmarks_all_kept() {
    const Settings s = parse_settings(history_json(60));
    // Of q0 to q59 the first fifty stay, so the cut falls on the end of the list; q49 as the last
    // entry pins the limit's value.
    QCOMPARE(s.search_history.size(), HISTORY_LOAD_MAX);
    QCOMPARE(s.search_history.first(), QStringLiteral("q0"));
    QCOMPARE(s.search_history.last(), QStringLiteral("q49"));

    Settings many;
    // Eighty is above the history's limit, and the differing ids and lines (0 to 158) would show
    // any loss or change of order.
    for (int i = 0; i < 80; ++i) many.bookmarks.append(Bookmark{i, QStringLiteral("書"), i * 2, QStringLiteral("行")});
    QCOMPARE(parse_settings(settings_json(many)).bookmarks, many.bookmarks);
  }

  // The file is replaced whole: a shorter text leaves nothing of the old one.
  void rewrite_replaces_longer_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    // 4096 bytes is far longer than the 82 of the default settings, so any leftover tail would
    // show in the comparison.
    write_file(path, QByteArray(4096, 'x'));
    QVERIFY(write_settings(path, Settings{}));
    QCOMPARE(read_file(path), settings_json(Settings{}));
  }

  void unwritable_file_is_reported_by_the_result() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(QDir().mkdir(path));  // a directory where the file should be
    QString error;
    QVERIFY(!write_settings(path, Settings{}, &error));
    QVERIFY2(error.startsWith(QStringLiteral("无法写入（")), qPrintable(error));
  }

  // The new file takes the old one's place only once it is whole: a write
  // that fails (here a full disk) leaves the old settings and no stray
  // file. A link is followed and stays a link; the permissions stay.
  void a_failed_write_keeps_the_old_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    const QByteArray old = settings_json(make(QStringLiteral("宋体"), QStringLiteral("light"), {}, {}));
    write_file(path, old);
    {
      SKIP_WITHOUT_FILE_LIMIT();
      // The limit has to end with this block, since the write through the link further down must
      // succeed. The default settings' text is 82 bytes long and cannot fit in 16.
      FileSizeLimit full(16);
      QString error;
      QVERIFY(!write_settings(path, Settings{}, &error));
      QCOMPARE(error, QStringLiteral("磁盘空间不足"));
    }
    QCOMPARE(read_file(path), old);
    // A temporary file left by the failed write would appear here as a second entry.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.json")});

    const QString real = dir.filePath(QStringLiteral("real.json"));
    QVERIFY(QFile::rename(path, real));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    // From here config.json is only a link to real.json. Replacing the link itself would leave the
    // old text in real.json, which the checks on both names would catch.
    QVERIFY(QFile::link(real, path));
    QVERIFY(write_settings(path, Settings{}));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(read_file(real), settings_json(Settings{}));
    // Qt reports the rights of the current user next to those of the owner, so the two owner flags
    // set above come back as four.
    QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  }
};

QUILLORA_APP_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
