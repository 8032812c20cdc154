// The library under everyday faults, through the window: a clean exit after
// a session that used every kind of connection leaves library.db whole and
// alone; a program folder that takes no file sends the library elsewhere
// and says so; damaged pages in library.db are found behind the window and
// reported with what helps.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QTreeWidget>

#include <fstream>

#include "file_limit.h"
#include "panels/library_panel.h"
#include "quillora/grams.h"
#include "quillora/library.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "flows/startup_tasks.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

// Books that all hold 天地玄黃, long enough to spread over many pages.
QList<SeedBook> many_books(int n) {
  QList<SeedBook> books;
  for (int i = 0; i < n; ++i) {
    QByteArray text;
    for (int k = 0; k < 200; ++k) text += "天地玄黃宇宙洪荒第" + QByteArray::number(i * 1000 + k) + "行\n";
    books.append({QString(), QStringLiteral("b%1.txt").arg(i, 2, 10, QLatin1Char('0')), text});
  }
  return books;
}

}  // namespace

class LibraryFaultsTest : public QObject {
  Q_OBJECT

 private slots:
  // Light mode, a search (its helper threads open connections of their
  // own), full mode again, a quick removal, then closing: no log is left,
  // and library.db copied alone holds exactly the library.
  void a_clean_exit_leaves_the_library_whole_and_alone() {
    AppFixture fx;
    seed_library(fx.paths(), many_books(40));
    ReaderApp& app = fx.start();
    settle(app);
    app.tasks->_on_speed_change(QStringLiteral("轻量"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.tasks->gram_building(), 60000);
    QVERIFY(quillora::gram_index_ready(quillora::get_conn(app.db_path())));
    app.search_panel->ent_content_query->setEditText(QStringLiteral("宇宙洪荒"));
    app.search_panel->on_search_content();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::content_search), 60000);
    QCOMPARE(app.results->held().total, int64_t{40 * 200});
    app.tasks->_on_speed_change(QStringLiteral("全速"));
    settle(app);

    QTreeWidget* tree = app.library_panel->tree();
    tree->clearSelection();
    app.library_panel->node(QStringLiteral("1"))->setSelected(true);
    fx.dialogs->button_answers << QStringLiteral("仅快速删除");
    app.on_remove_book();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::removal), 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!app.tasks->library_checking(), 30000);

    app.close();
    fx.app.reset();
    for (const char* suffix : {"-wal", "-shm"}) {
      QVERIFY2(!QFile::exists(fx.paths().db_path + QLatin1String(suffix)), suffix);
    }
    QTemporaryDir copy;
    QVERIFY(QFile::copy(fx.paths().db_path, copy.filePath(QStringLiteral("library.db"))));
    const AppPaths copied = AppPaths::in(copy.path());
    QCOMPARE(sql(copied, "SELECT COUNT(*) FROM books"), 39);
    QCOMPARE(sql(copied, "SELECT COUNT(*) FROM books WHERE id = 1"), 0);
    QCOMPARE(sql(copied, "SELECT COUNT(*) FROM lines WHERE file_id = 1"), 0);
  }

  // The program's folder holds a library but takes no new file: the
  // library opens in the home folder, and the window says where and why.
  void a_read_only_program_folder_is_told() {
    QTemporaryDir program, home;
    seed_library(AppPaths::in(program.path()), many_books(1));
    AppPaths paths;
    {
      SKIP_WITHOUT_FILE_LIMIT();
      FileSizeLimit full(2);  // the probe's four bytes cannot be written
      paths = choose_app_paths(program.path(), home.path());
    }
    const QString moved = QDir(home.path()).filePath(QStringLiteral("Quillora"));
    QCOMPARE(paths.data_dir, QDir::toNativeSeparators(moved));
    QCOMPARE(paths.read_only_dir, QDir::toNativeSeparators(program.path()));
    // Where the folder takes files, nothing is said.
    QCOMPARE(choose_app_paths(program.path(), home.path()).read_only_dir, QString());

    auto dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<ReaderApp> app;
    {
      StreamCapture out(std::cout);
      app = std::make_unique<ReaderApp>(paths, dialogs);
    }
    const QString said = QStringLiteral("程序目录只读，书库改在 %1").arg(QDir::toNativeSeparators(moved));
    const QStringList shown = dialogs->take();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("warning|书库位置|") + said + QStringLiteral("。")), qPrintable(shown[0]));
    QVERIFY(shown[0].contains(QDir::toNativeSeparators(program.filePath(QStringLiteral("library.db")))));
    QCOMPARE(app->status->text(), said);
    app->close();
  }

  // Pages in the middle of library.db overwritten: the window starts as
  // usual, and the check behind it reports what is damaged and what helps,
  // once.
  void damaged_pages_are_reported() {
    AppFixture fx;
    seed_library(fx.paths(), many_books(30));
    const std::string db = fx.paths().db_path.toStdString();
    {
      const auto size = static_cast<std::streamoff>(QFileInfo(fx.paths().db_path).size());
      std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
      f.seekp(size / 3);
      const std::string junk(static_cast<size_t>(size / 4), '\xAB');
      f.write(junk.data(), static_cast<std::streamsize>(junk.size()));
    }
    ReaderApp& app = fx.start();
    QTRY_VERIFY_WITH_TIMEOUT(!app.tasks->library_checking(), 30000);
    QStringList shown;
    QTRY_VERIFY_WITH_TIMEOUT(!(shown += fx.dialogs->take()).isEmpty(), 10000);
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].startsWith(QStringLiteral("warning|书库损坏|书库数据库 ") + fx.paths().db_path +
                                 QStringLiteral(" 已损坏，受损的部分：")),
             qPrintable(shown[0]));
    QVERIFY(shown[0].contains(QStringLiteral("“重建全部索引”从原始 TXT 文件重新导入全部书籍")));
    QVERIFY(shown[0].contains(QStringLiteral("用备份的 library.db 替换当前文件")));

    // Damage met later does not repeat the box.
    app.tasks->_check_library();
    QVERIFY(!app.tasks->library_checking());
    QTest::qWait(300);
    QCOMPARE(fx.dialogs->take(), QStringList());
  }
};

QUILLORA_APP_TEST_MAIN(LibraryFaultsTest)
#include "library_faults_test.moc"
