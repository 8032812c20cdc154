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

Q_DECLARE_METATYPE(Settings)

namespace {

Settings make(std::optional<QString> font, QString mode, QStringList history, QList<Bookmark> bookmarks) {
  Settings s;
  s.font_family = std::move(font);
  s.speed_mode = std::move(mode);
  s.search_history = std::move(history);
  s.bookmarks = std::move(bookmarks);
  return s;
}

QByteArray history_json(int n) {
  QByteArray out = "{\"search_history\": [";
  for (int i = 0; i < n; ++i) out += (i > 0 ? ", " : "") + ("\"q" + QByteArray::number(i) + "\"");
  return out + "]}";
}

}  // namespace

class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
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

  void faulty_files_keep_the_defaults_of_what_is_wrong_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Settings>("expected");

    const Settings defaults;
    QTest::newRow("empty file") << QByteArray() << defaults;
    QTest::newRow("cut off in the middle") << QByteArray("{\"font_family\": \"宋体\", \"speed_mo") << defaults;
    QTest::newRow("top level is a list") << QByteArray(R"(["宋体"])") << defaults;
    QTest::newRow("top level is a text") << QByteArray(R"("light")") << defaults;
    QTest::newRow("not UTF-8") << QByteArray("{\"font_family\": \"\xB7\xC2\xCB\xCE\"}") << defaults;
    QTest::newRow("every value null")
        << QByteArray(R"({"font_family": null, "speed_mode": null, "search_history": null, "bookmarks": null})")
        << defaults;
    QTest::newRow("font given as a number")
        << QByteArray(R"({"font_family": 3, "speed_mode": "light"})")
        << make(std::nullopt, QStringLiteral("light"), {}, {});
    QTest::newRow("mode given as a list")
        << QByteArray(R"({"font_family": "KaiTi", "speed_mode": ["light"]})")
        << make(QStringLiteral("KaiTi"), QStringLiteral("full"), {}, {});
    QTest::newRow("unknown mode read as it stands")
        << QByteArray(R"({"speed_mode": "turbo"})") << make(std::nullopt, QStringLiteral("turbo"), {}, {});
    QTest::newRow("history given as a text")
        << QByteArray(R"({"search_history": "學而", "speed_mode": "light"})")
        << make(std::nullopt, QStringLiteral("light"), {}, {});
    QTest::newRow("history holding a number") << QByteArray(R"({"search_history": ["學而", 1]})") << defaults;
    QTest::newRow("bookmark without its preview")
        << QByteArray(R"({"bookmarks": [{"fid": 1, "name": "a", "line_no": 0}]})") << defaults;
    QTest::newRow("bookmark with a fractional line")
        << QByteArray(R"({"bookmarks": [{"fid": 1, "name": "a", "line_no": 1.5, "preview": ""}]})") << defaults;
    QTest::newRow("bookmark id as a text")
        << QByteArray(R"({"bookmarks": [{"fid": "1", "name": "a", "line_no": 1, "preview": ""}]})") << defaults;
    QTest::newRow("other keys ignored")
        << QByteArray(R"({"theme": "dark", "search_history": ["孟子"]})")
        << make(std::nullopt, QStringLiteral("full"), {QStringLiteral("孟子")}, {});
  }

  void faulty_files_keep_the_defaults_of_what_is_wrong() {
    QFETCH(QByteArray, bytes);
    QFETCH(Settings, expected);
    QCOMPARE(parse_settings(bytes), expected);
  }

  void missing_file_gives_defaults() {
    QTemporaryDir dir;
    QCOMPARE(read_settings(dir.filePath(QStringLiteral("config.json"))), Settings{});
  }

  void history_cut_to_fifty_bookmarks_all_kept() {
    const Settings s = parse_settings(history_json(60));
    QCOMPARE(s.search_history.size(), HISTORY_LOAD_MAX);
    QCOMPARE(s.search_history.first(), QStringLiteral("q0"));
    QCOMPARE(s.search_history.last(), QStringLiteral("q49"));

    Settings many;
    for (int i = 0; i < 80; ++i) many.bookmarks.append(Bookmark{i, QStringLiteral("書"), i * 2, QStringLiteral("行")});
    QCOMPARE(parse_settings(settings_json(many)).bookmarks, many.bookmarks);
  }

  // The file is replaced whole: a shorter text leaves nothing of the old one.
  void rewrite_replaces_longer_file() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    write_file(path, QByteArray(4096, 'x'));
    QVERIFY(write_settings(path, Settings{}));
    QCOMPARE(read_file(path), settings_json(Settings{}));
  }

  void unwritable_file_is_reported_only_by_the_result() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.json"));
    QVERIFY(QDir().mkdir(path));  // a directory where the file should be
    QVERIFY(!write_settings(path, Settings{}));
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
      FileSizeLimit full(16);
      QVERIFY(!write_settings(path, Settings{}));
    }
    QCOMPARE(read_file(path), old);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("config.json")});

    const QString real = dir.filePath(QStringLiteral("real.json"));
    QVERIFY(QFile::rename(path, real));
    QVERIFY(QFile::setPermissions(real, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link(real, path));
    QVERIFY(write_settings(path, Settings{}));
    QVERIFY(QFileInfo(path).isSymLink());
    QCOMPARE(read_file(real), settings_json(Settings{}));
    QCOMPARE(QFile::permissions(real), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  }
};

QUILLORA_APP_TEST_MAIN(SettingsTest)
#include "settings_test.moc"
