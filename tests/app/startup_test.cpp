// Start-up: where the library lives, where the window opens, the settings
// read at start, and the end of a start whose database cannot be opened.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QLockFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <QTest>

#include "quillora/engine.h"
#include "panels/reading_font.h"
#include "panels/reading_menu.h"
#include "panels/reading_pane.h"
#include "panels/search_panel.h"
#include "startup.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

Q_DECLARE_METATYPE(WindowGeometry)

namespace {

const char* const DB_ADVICE = "请检查该路径是否有写入权限，或尝试以管理员身份运行。";

}  // namespace

class StartupTest : public QObject {
  Q_OBJECT

 private slots:
  void window_size_and_place_follow_the_screen_data() {
    QTest::addColumn<int>("screen_width");
    QTest::addColumn<QRect>("work_area");
    QTest::addColumn<double>("scale");
    QTest::addColumn<WindowGeometry>("expected");

    QTest::newRow("1920x1080, task bar below, 96 dpi")
        << 1920 << QRect(0, 0, 1920, 1040) << 1.0 << WindowGeometry{210, 78, 1500, 884, 1000, 640};
    QTest::newRow("1366x768, task bar below")
        << 1366 << QRect(0, 0, 1366, 728) << 1.0 << WindowGeometry{102, 44, 1161, 640, 1000, 640};
    QTest::newRow("2560x1440 at 144 dpi")
        << 2560 << QRect(0, 0, 2560, 1400) << 1.5 << WindowGeometry{192, 105, 2176, 1190, 1500, 960};
    QTest::newRow("task bar at the left edge")
        << 1920 << QRect(60, 0, 1860, 1080) << 1.0 << WindowGeometry{240, 90, 1500, 900, 1000, 640};
    QTest::newRow("work area narrower than the minimum width")
        << 1280 << QRect(0, 0, 900, 700) << 1.0 << WindowGeometry{0, 30, 900, 640, 1000, 640};
    // 79 px too tall: the window starts above the work area by half of it,
    // rounded toward minus infinity.
    QTest::newRow("work area lower than the minimum height")
        << 1024 << QRect(0, 0, 1024, 561) << 1.0 << WindowGeometry{12, -40, 1000, 640, 1000, 640};
  }

  void window_size_and_place_follow_the_screen() {
    QFETCH(int, screen_width);
    QFETCH(QRect, work_area);
    QFETCH(double, scale);
    QFETCH(WindowGeometry, expected);
    const WindowGeometry g = window_geometry(screen_width, work_area, scale);
    QCOMPARE(QRect(g.x, g.y, g.width, g.height), QRect(expected.x, expected.y, expected.width, expected.height));
    QCOMPARE(QSize(g.min_width, g.min_height), QSize(expected.min_width, expected.min_height));
  }

  void data_dir_in_writable_program_folder() {
    QTemporaryDir program, home;
    QCOMPARE(choose_data_dir(program.path(), home.path()), QDir::cleanPath(program.path()));
    QVERIFY(!QFile::exists(QDir(program.path()).filePath(QStringLiteral(".write_test"))));
    QVERIFY(!QFile::exists(QDir(home.path()).filePath(QStringLiteral("Quillora"))));
  }

  void data_dir_falls_back_to_home_data() {
    QTest::addColumn<QString>("candidate");
    QTest::newRow("program folder is a file") << QStringLiteral("file");
    QTest::newRow("program folder does not exist") << QStringLiteral("missing/dir");
    QTest::newRow("program folder unknown") << QString();
  }

  void data_dir_falls_back_to_home() {
    QFETCH(QString, candidate);
    QTemporaryDir scratch;
    QString candidate_path;
    if (!candidate.isEmpty()) {
      candidate_path = QDir(scratch.path()).filePath(candidate);
      if (candidate == QLatin1String("file")) write_file(candidate_path, "x");
    }
    // The home folder's missing parents are created too.
    const QString home = QDir(scratch.path()).filePath(QStringLiteral("users/reader"));
    const QString expected = QDir(home).filePath(QStringLiteral("Quillora"));
    QCOMPARE(choose_data_dir(candidate_path, home), expected);
    QVERIFY(QFileInfo(expected).isDir());
  }

  void data_dir_that_cannot_be_created_ends_the_start() {
    QTemporaryDir scratch;
    const QString home_is_a_file = QDir(scratch.path()).filePath(QStringLiteral("home"));
    write_file(home_is_a_file, "x");
    QVERIFY_THROWS_EXCEPTION(std::runtime_error,
                             choose_data_dir(QDir(scratch.path()).filePath(QStringLiteral("none")), home_is_a_file));
  }

  // Qt's Chinese texts: beside the program first (the Windows package puts
  // them there), then Qt's own folder; none is no error.
  void qt_translations_found_beside_the_program_first() {
    QTemporaryDir program, qt;
    const QString name = QStringLiteral("qtbase_zh_CN.qm");
    QCOMPARE(qt_translations_file(program.path(), qt.path()), QString());
    write_file(QDir(qt.path()).filePath(name), "x");
    QCOMPARE(qt_translations_file(program.path(), qt.path()), QDir(qt.path()).filePath(name));
    QVERIFY(QDir(program.path()).mkdir(QStringLiteral("translations")));
    const QString beside = QDir(program.path()).filePath(QStringLiteral("translations/") + name);
    write_file(beside, "x");
    QCOMPARE(qt_translations_file(program.path(), qt.path()), beside);
    QCOMPARE(qt_translations_file(program.path(), QString()), beside);
  }

  // Loaded at start, they give the standard buttons of a box their Chinese
  // names (this machine has them in Qt's folder, as the build needs).
  void dialog_buttons_read_in_chinese() {
    QVERIFY(!qt_translations_file(QCoreApplication::applicationDirPath(),
                                  QLibraryInfo::path(QLibraryInfo::TranslationsPath))
                 .isEmpty());
    QVERIFY(install_qt_translations());
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel | QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("确定"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("取消"));
    QCOMPARE(box.button(QMessageBox::Yes)->text().remove(QLatin1Char('&')).left(1), QStringLiteral("是"));
    for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
      QCoreApplication::removeTranslator(t);
      delete t;
    }
  }

  // A first start: the database is created with its schema, the success line
  // names it, the settings file is not written, no box is shown.
  void first_start_in_empty_directory() {
    AppFixture fx;
    QString out;
    {
      StreamCapture capture(std::cout);
      fx.app = std::make_unique<ReaderApp>(fx.paths(), fx.dialogs);
      out = capture.text();
    }
    ReaderApp& app = *fx.app;
    QCOMPARE(out, QStringLiteral("数据库连接成功: %1\n").arg(fx.paths().db_path));
    QCOMPARE(app.windowTitle(), QStringLiteral("QuilloraV2.3"));
    QVERIFY(fx.dialogs->shown.isEmpty());
    QVERIFY(!QFile::exists(fx.paths().config_path));
    QVERIFY(app.minimumWidth() >= 1000 && app.minimumHeight() >= 640);
    QCOMPARE(app.status->text(), QStringLiteral("书库 0 本，就绪"));

    QCOMPARE(quillora::library_stats(quillora::get_conn(fx.paths().db_path.toStdString())).books, 0);
  }

  void speed_mode_at_start_data() {
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("combo_text");
    QTest::addColumn<bool>("light_cache");

    QTest::newRow("no settings file") << QByteArray() << "full" << "全速" << false;
    QTest::newRow("light") << QByteArray(R"({"speed_mode": "light"})") << "light" << "轻量" << true;
    QTest::newRow("full") << QByteArray(R"({"speed_mode": "full"})") << "full" << "全速" << false;
    QTest::newRow("unknown mode") << QByteArray(R"({"speed_mode": "turbo"})") << "full" << "全速" << false;
  }

  // The mode read at start sets the engine's cache, and an unknown mode is
  // taken as full without the file being rewritten.
  void speed_mode_at_start() {
    QFETCH(QByteArray, config);
    QFETCH(QString, mode);
    QFETCH(QString, combo_text);
    QFETCH(bool, light_cache);

    AppFixture fx;
    if (!config.isEmpty()) fx.write_config(config);
    ReaderApp& app = fx.start();
    QCOMPARE(app.speed_mode, mode);
    QCOMPARE(app.cmb_speed->currentText(), combo_text);
    QCOMPARE(quillora::clean_cache_limit() == 0, light_cache);
    QCOMPARE(read_file(fx.paths().config_path), config);
  }

  void settings_loaded_at_start_and_saved_whole() {
    AppFixture fx;
    QByteArray config = R"({"font_family": "KaiTi", "speed_mode": "light", "search_history": [)";
    for (int i = 0; i < 60; ++i) config += (i > 0 ? ", " : "") + ("\"q" + QByteArray::number(i) + "\"");
    config += R"(], "bookmarks": [{"fid": 5, "name": "莊子", "line_no": 2, "preview": "北冥有魚"}]})";
    fx.write_config(config);

    ReaderApp& app = fx.start();
    QCOMPARE(app.reading->reading_font()->chosen_family(), std::optional<QString>(QStringLiteral("KaiTi")));
    QCOMPARE(app.search_panel->history().size(), 50);
    QCOMPARE(app.reading->reading_menu()->bookmarks().size(), 1);

    app.reading->reading_menu()->set_bookmarks({});
    app.search_panel->set_history({QStringLiteral("逍遙")});
    QVERIFY(app._save_font_config(QStringLiteral("书签")));
    QCOMPARE(read_file(fx.paths().config_path),
             QByteArray(R"({"font_family": "KaiTi", "speed_mode": "light", "search_history": ["逍遙"], )"
                        R"("bookmarks": []})"));
  }

  // One window per data directory: a second start there is refused with a
  // box that names the directory and touches no setting; once the first
  // window has closed, the next start goes ahead.
  void second_window_on_one_data_dir_is_refused() {
    AppFixture fx;
    ReaderApp& first = fx.start();
    first.search_panel->set_history({QStringLiteral("甲")});
    QVERIFY(first._save_font_config(QStringLiteral("检索历史")));
    const QByteArray config = read_file(fx.paths().config_path);

    auto second_dialogs = std::make_shared<ScriptedDialogs>();
    int exit_code = 0;
    try {
      StreamCapture out(std::cout);
      ReaderApp second(fx.paths(), second_dialogs);
      QFAIL("a second window started on the same data directory");
    } catch (const StartupAborted& e) {
      exit_code = e.exit_code();
    }
    QCOMPARE(exit_code, 1);
    QCOMPARE(second_dialogs->take(),
             QStringList{QStringLiteral("error|数据目录正在使用|另一个 Quillora 窗口正在使用数据目录：\n%1\n\n"
                                        "同一数据目录只能由一个窗口打开，以免两个窗口互相覆盖设置（书签、检索历史等）。"
                                        "请切换到已打开的窗口。")
                             .arg(fx.paths().data_dir)});
    QCOMPARE(read_file(fx.paths().config_path), config);

    // The first window still holds its directory, and the engine still
    // opens the library beside it (as quillora-cli does).
    QLockFile other(lock_file_path(fx.paths().data_dir));
    QVERIFY(!other.tryLock(0));
    QCOMPARE(other.error(), QLockFile::LockFailedError);
    QVERIFY(quillora::library_stats(quillora::get_conn(fx.paths().db_path.toStdString())).books == 0);
    quillora::close_thread_conn(fx.paths().db_path.toStdString());

    fx.app.reset();
    QVERIFY(!QFile::exists(lock_file_path(fx.paths().data_dir)));
    ReaderApp& again = fx.start();
    QCOMPARE(again.search_panel->history(), QStringList{QStringLiteral("甲")});
  }

  // The lock file of a window that crashed (its process gone) blocks
  // nothing.
  void stale_lock_of_a_crashed_window_is_taken_over() {
    AppFixture fx;
    const QString lock = lock_file_path(fx.paths().data_dir);
    write_file(lock, "2147480000\nquillora\n\n");
    fx.start();
    QCOMPARE(fx.dialogs->take(), QStringList{});
    qint64 pid = 0;
    QString host, app_name;
    QLockFile held(lock);
    QVERIFY(held.getLockInfo(&pid, &host, &app_name));
    QCOMPARE(pid, QCoreApplication::applicationPid());
  }

  // A damaged config.json is kept aside at start, its good entries loaded,
  // and the status bar says so, again once the start-up's own texts have
  // passed; the next save writes a whole file.
  void damaged_settings_kept_aside_with_a_notice() {
    AppFixture fx;
    const QByteArray damaged =
        R"({"font_family": "KaiTi", "speed_mode": "full", "search_history": ["學而", 3], "bookmarks": [)"
        R"({"fid": 5, "name": "莊子", "line_no": 2, "preview": "北冥有魚"}, {"fid": "x"},]})";
    fx.write_config(damaged);
    ReaderApp& app = fx.start();
    const QString notice = QStringLiteral("设置文件 config.json 有误，已原样另存为 config.json.bad；可读的设置已载入");
    QCOMPARE(app.status->text(), notice);
    QCOMPARE(read_file(fx.paths().config_path + QStringLiteral(".bad")), damaged);
    QVERIFY(!QFile::exists(fx.paths().config_path));
    QCOMPARE(app.search_panel->history(), QStringList{QStringLiteral("學而")});
    QCOMPARE(app.reading->reading_menu()->bookmarks(), (QList<Bookmark>{Bookmark{5, QStringLiteral("莊子"), 2, QStringLiteral("北冥有魚")}}));
    settle(app);
    QTRY_COMPARE(app.status->text(), notice);

    QVERIFY(app._save_font_config(QStringLiteral("检索历史")));
    QCOMPARE(read_settings(fx.paths().config_path).bookmarks, app.reading->reading_menu()->bookmarks());
    QCOMPARE(fx.dialogs->take(), QStringList{});
  }

  void unopenable_database_data() {
    QTest::addColumn<QByteArray>("db_bytes");  // empty: library.db is a directory
    QTest::addColumn<QString>("engine_message_start");
    QTest::newRow("library.db is a text file")
        << QByteArray("这不是数据库，只是一段文字。\n").repeated(200) << QStringLiteral("SQLite 错误 (");
    QTest::newRow("library.db is a directory") << QByteArray() << QString();
  }

  // The user is told through one error box naming the path, the trace goes
  // to standard output, and the start ends with exit status 1.
  void unopenable_database() {
    QFETCH(QByteArray, db_bytes);
    QFETCH(QString, engine_message_start);

    AppFixture fx;
    const QString db_path = fx.paths().db_path;
    if (db_bytes.isEmpty()) {
      QVERIFY(QDir().mkdir(db_path));
    } else {
      write_file(db_path, db_bytes);
    }

    QString out;
    int exit_code = 0;
    {
      StreamCapture capture(std::cout);
      try {
        ReaderApp app(fx.paths(), fx.dialogs);
        QFAIL("the window started on a library that is not a database");
      } catch (const StartupAborted& e) {
        exit_code = e.exit_code();
      }
      out = capture.text();
    }
    QCOMPARE(exit_code, 1);
    QVERIFY2(out.startsWith(QStringLiteral("数据库初始化失败:\n")), qPrintable(out));

    QCOMPARE(fx.dialogs->shown.size(), 1);
    const ScriptedDialogs::Shown& box = fx.dialogs->shown.first();
    QCOMPARE(box.kind, QStringLiteral("message"));
    QCOMPARE(box.level, std::optional<DialogSeam::Level>(DialogSeam::Level::Error));
    QCOMPARE(box.title, QStringLiteral("数据库错误"));
    QVERIFY2(box.text.startsWith(QStringLiteral("无法打开书库数据库：") + engine_message_start), qPrintable(box.text));
    if (!engine_message_start.isEmpty()) QVERIFY(box.text.contains(db_path));
    QVERIFY2(box.text.endsWith(QStringLiteral("\n\n数据库路径: %1\n%2").arg(db_path, QString::fromUtf8(DB_ADVICE))),
             qPrintable(box.text));
  }
};

QUILLORA_APP_TEST_MAIN(StartupTest)
#include "startup_test.moc"
