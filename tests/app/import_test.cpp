// The commands that fill the library, driven through the window with its
// dialogs answered: the variant map, folder and file imports with their
// confirmations, refusals, summary and failure boxes, the import's
// messages in order, and closing the window while an import runs.

#include <functional>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeWidget>

#include "file_limit.h"
#include "flows/import_flow.h"
#include "panels/library_panel.h"
#include "panels/search_panel.h"
#include "quillora/grams.h"
#include "quillora/library.h"
#include "flows/startup_tasks.h"
#include "test_support.h"

using namespace quillora::app;
using namespace quillora::app::test;

namespace {

const QString FILTER = QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)");

// Logs the import's messages as they are handled, with what the progress
// area shows afterwards, and passes each on to its reaction.
void record_import(ReaderApp& app, QStringList& log) {
  ReaderApp* a = &app;
  QStringList* lines = &log;
  auto pass = [a, lines]<class M>(void (ImportFlow::*react)(const M&)) {
    a->TEST_set_reaction<M>([a, lines, react](const M& m) {
      ImportFlow* flow = a->imports;  // GCC's sanitizer misreads a->imports->*react
      (flow->*react)(m);
      QString line = kind_name<M>();
      if constexpr (std::is_same_v<M, ImportPhase> || std::is_same_v<M, ImportAllDone>) {
        line += QLatin1Char(' ') + a->status->text();
      }
      if constexpr (std::is_same_v<M, GramSyncStart>) line += QLatin1Char(' ') + a->progress_label->text();
      if (lines->isEmpty() || lines->back() != line) *lines << line;  // a run of progress is one line
    });
  };
  pass(&ImportFlow::react_import_phase);
  pass(&ImportFlow::react_import_progress);
  pass(&ImportFlow::react_gram_sync_start);
  pass(&ImportFlow::react_gram_sync_progress);
  pass(&ImportFlow::react_import_all_done);
}

// A folder tree of four books, a dangling link (a file that vanished after
// it was listed) and a file that is not a book.
QString write_tree(const QString& base) {
  const QString root = base + QStringLiteral("/诗");
  write_file(root + QStringLiteral("/a.txt"), "關關雎鳩\n在河之洲\n");
  write_file(root + QStringLiteral("/B.TXT"), "學而時習之\n");
  write_file(root + QStringLiteral("/notes.md"), "not a book\n");
  write_file(root + QStringLiteral("/风/c.txt"), "國風\n");
  write_file(root + QStringLiteral("/风/深/d.Txt"), "周南\n");
  QFile::link(root + QStringLiteral("/nowhere"), root + QStringLiteral("/gone.txt"));
  return root;
}

}  // namespace

class ImportTest : public QObject {
  Q_OBJECT

 private slots:
  void summary_and_failure_texts() {
    QCOMPARE(ImportFlow::summary_text(3, 0, 0), QStringLiteral("新导入 3 本"));
    QCOMPARE(ImportFlow::summary_text(0, 4, 0), QStringLiteral("新导入 0 本，未变更跳过 4 本"));
    QCOMPARE(ImportFlow::summary_text(1, 2, 3), QStringLiteral("新导入 1 本，未变更跳过 2 本，失败 3 本"));
    std::vector<Failure> twelve;
    for (int i = 1; i <= 12; ++i) twelve.emplace_back("b" + std::to_string(i) + ".txt", "坏");
    const QStringList lines = ImportFlow::failure_text(12, twelve).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines[0], QStringLiteral("共 12 本书导入失败："));
    QCOMPARE(lines[1], QString());
    QCOMPARE(lines[2], QStringLiteral("· b1.txt：坏"));
    QCOMPARE(lines[11], QStringLiteral("· b10.txt：坏"));
    QCOMPARE(lines[12], QStringLiteral("…… 另有 2 本失败未列出"));
    QCOMPARE(ImportFlow::failure_text(10, std::vector<Failure>(10, {"x", "y"})).split(QLatin1Char('\n')).size(), 12);
  }

  // The notices box: books decoded with errors, empty files and folders
  // passed over, each with its path and what happened, ten at most.
  void notice_texts() {
    quillora::ImportReport r;
    r.decoded_with_errors.push_back({"/书/损.txt", "utf-8(兜底)", 7});
    r.empty_files.push_back("/书/空.txt");
    r.unread_folders.emplace_back("/书/锁", "无法读取文件夹：Permission denied");
    const std::vector<Failure> notices = ImportFlow::notices_of(r);
    QCOMPARE(ImportFlow::notice_text(notices),
             QStringLiteral("以下 3 项请留意：\n\n"
                            "· /书/损.txt：已按 utf-8(兜底) 导入，7 处无法解码的字节已替换为 \uFFFD\n"
                            "· /书/空.txt：空文件，已导入为空书\n"
                            "· /书/锁：无法读取文件夹：Permission denied，其中的文件未导入"));
    const QStringList lines = ImportFlow::notice_text(std::vector<Failure>(13, {"x", "y"})).split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 13);
    QCOMPARE(lines[0], QStringLiteral("以下 13 项请留意："));
    QCOMPARE(lines[12], QStringLiteral("…… 另有 3 项未列出"));
  }

  // A folder of what readers really have: a UTF-8 book with a few bad
  // bytes, an empty file, a program renamed .txt. The book is read as
  // UTF-8, the program refused, and the last box lists what to look at.
  void import_reports_damaged_empty_and_binary_files() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    d.path_answers.append(write_table(fx.dir.path()));
    app.imports->on_build_norm();
    QTRY_VERIFY(!d.shown.isEmpty() && d.shown.back().kind == QStringLiteral("message"));
    d.take();

    const QString root = fx.dir.path() + QStringLiteral("/书");
    QByteArray book;
    for (int i = 0; i < 100; ++i) book += QStringLiteral("關關雎鳩，在河之洲。\n").toUtf8();
    book.insert(31, QByteArray("\xFF\xFE\xFD"));  // after the first line
    write_file(root + QStringLiteral("/损.txt"), book);
    write_file(root + QStringLiteral("/空.txt"), QByteArray());
    write_file(root + QStringLiteral("/程序.txt"), QByteArray("MZ\x90\0\x03\0\0\0\x04\0\0\0\xFF\xFF\0\0", 16));
    d.path_answers.append(root);
    d.yes_no_answers.append(true);
    app.imports->on_import_folder();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    const QStringList shown = d.take();
    QCOMPARE(shown.size(), 5);
    QCOMPARE(shown[2], QStringLiteral("information|数据库全面建成|数据库全面建成：新导入 2 本，失败 1 本。\n\n"
                                      "library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。"));
    QCOMPARE(shown[3], QStringLiteral("warning|导入失败|共 1 本书导入失败：\n\n· 程序.txt：不是文本文件"));
    const QString dir = QDir(root).absolutePath();
    // The paths as the system writes them (with backslashes on Windows).
    QCOMPARE(shown[4], QDir::toNativeSeparators(
                           QStringLiteral("warning|导入提示|以下 2 项请留意：\n\n"
                                          "· %1/损.txt：已按 utf-8(兜底) 导入，3 处无法解码的字节已替换为 \uFFFD\n"
                                          "· %1/空.txt：空文件，已导入为空书")
                               .arg(dir)));
  }

  // An empty library: the map first (imports are refused without it), then
  // a folder tree, then the same tree again.
  void map_then_folder_import() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const QString root = write_tree(fx.dir.path() + QStringLiteral("/in"));

    // Refused before the file dialog opens.
    d.file_list_answers.append(QStringList{root + QStringLiteral("/a.txt")});
    app.imports->on_import_files();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("warning|缺少字组映射|请先执行「生成字组映射…」导入字表对照，再进行书库导入。")}));
    QVERIFY(!app.jobs.running(JobState::Job::import));
    d.file_list_answers.clear();

    d.path_answers.append(write_table(fx.dir.path()));
    app.imports->on_build_norm();
    QCOMPARE(app.status->text(), QStringLiteral("正在生成字组映射…"));
    QTRY_VERIFY(!d.shown.isEmpty() && d.shown.back().kind == QStringLiteral("message"));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("open_file|选择字表对照文件|") + FILTER,
                                    QStringLiteral("information|字组映射|已生成 2 组等价字组。\n"
                                                   "如书库中已有书籍，请执行「重建全部索引」使新映射生效。")}));
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));
    QCOMPARE(app.status->text(), QStringLiteral("字组映射已生成：2 组等价字组"));
    QVERIFY(app.cmap != nullptr);

    QStringList log;
    record_import(app, log);
    d.path_answers.append(root);
    d.yes_no_answers.append(true);
    app.imports->on_import_folder();
    QVERIFY(app.jobs.running(JobState::Job::import));
    QVERIFY(app.progress_frame->isVisibleTo(&app));
    QCOMPARE(app.progress_label->text(), QStringLiteral("主库"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(log, (QStringList{QStringLiteral("import_phase 正在导入…"), QStringLiteral("import_progress"),
                               QStringLiteral("import_phase 正在收尾…"), QStringLiteral("gram_sync_start grams"),
                               QStringLiteral("gram_sync_progress"),
                               QStringLiteral("import_all_done 数据库全面建成：新导入 4 本，失败 1 本")}));
    const QStringList shown = d.take();
    QCOMPARE(shown.size(), 4);
    QCOMPARE(shown[0], QStringLiteral("choose_directory|选择包含 TXT 的文件夹（会递归导入子目录）|"));
    QCOMPARE(shown[1], QStringLiteral("ask_yes_no|导入|发现 5 个 txt 文件，开始导入？"));
    QCOMPARE(shown[2], QStringLiteral("information|数据库全面建成|数据库全面建成：新导入 4 本，失败 1 本。\n\n"
                                      "library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。"));
#ifdef _WIN32
    // QFile::link made gone.txt a shortcut file there: a file, but no text.
    QCOMPARE(shown[3], QStringLiteral("warning|导入失败|共 1 本书导入失败：\n\n· gone.txt：不是文本文件"));
#else
    QVERIFY2(shown[3].startsWith(QStringLiteral("warning|导入失败|共 1 本书导入失败：\n\n· gone.txt：无法读取文件 ")), qPrintable(shown[3]));
#endif
    QVERIFY(!app.progress_frame->isVisibleTo(&app));
    QCOMPARE(indented_rows(app.library_panel->tree()),
             (QStringList{QStringLiteral("诗"), QStringLiteral("  B.TXT"), QStringLiteral("  a.txt"),
                          QStringLiteral("  风"), QStringLiteral("    c.txt"), QStringLiteral("    深"),
                          QStringLiteral("      d.Txt")}));

    // Again, unchanged: nothing new; the cache notice follows every import.
    d.path_answers.append(root);
    d.yes_no_answers.append(true);
    app.imports->on_import_folder();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(d.take()[2], QStringLiteral("information|数据库全面建成|数据库全面建成：新导入 0 本，未变更跳过 4 本，失败 1 本。\n\n"
                                         "library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。"));
    QVERIFY(app.tasks->cache_win() != nullptr);
  }

  // Files into a folder chosen from the tree, and a folder into a folder.
  void imports_into_a_chosen_folder() {
    AppFixture fx;
    seed_library(fx.paths(), {{QStringLiteral("经"), QStringLiteral("易.txt"), "乾\n"}});
    ReaderApp& app = fx.start();
    ScriptedDialogs& d = *fx.dialogs;
    const QString root = write_tree(fx.dir.path() + QStringLiteral("/in"));

    d.file_list_answers.append(QStringList{root + QStringLiteral("/notes.md")});  // through "所有文件"
    app.imports->_import_files_to(QStringLiteral("经"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(d.take().mid(0, 2), (QStringList{QStringLiteral("open_files|选择 TXT 文件（导入到：经）|") + FILTER,
                                              QStringLiteral("information|数据库全面建成|数据库全面建成：新导入 1 本。\n\n"
                                                             "library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。")}));

    d.path_answers.append(root + QStringLiteral("/风"));
    d.yes_no_answers.append(false);
    app.imports->_import_folder_to(QStringLiteral("经"));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("choose_directory|选择包含 TXT 的文件夹（会递归导入子目录）|"),
                                    QStringLiteral("ask_yes_no|导入|发现 2 个 txt 文件，导入到「经」目录下？")}));
    QVERIFY(!app.jobs.running(JobState::Job::import));

    d.path_answers.append(root + QStringLiteral("/风"));
    d.yes_no_answers.append(true);
    app.imports->_import_folder_to(QStringLiteral("经"));
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(indented_rows(app.library_panel->tree()),
             (QStringList{QStringLiteral("经"), QStringLiteral("  notes.md"), QStringLiteral("  易.txt"),
                          QStringLiteral("  风"), QStringLiteral("    c.txt"), QStringLiteral("    深"),
                          QStringLiteral("      d.Txt")}));
  }

  void refusals() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    ScriptedDialogs& d = *fx.dialogs;
    const std::vector<quillora::ImportItem> one{{"x.txt", ""}};

    QDir().mkpath(fx.dir.path() + QStringLiteral("/empty/sub"));
    write_file(fx.dir.path() + QStringLiteral("/empty/sub/readme.md"), "x");
    d.path_answers.append(fx.dir.path() + QStringLiteral("/empty"));
    app.imports->on_import_folder();
    QCOMPARE(d.take(), (QStringList{QStringLiteral("choose_directory|选择包含 TXT 的文件夹（会递归导入子目录）|"),
                                    QStringLiteral("information|导入|该文件夹下没有找到 .txt 文件。")}));

    app.imports->on_import_folder();  // cancelled
    app.imports->on_import_files();
    QCOMPARE(d.take().size(), 2);

    app.jobs.set(JobState::Job::removal, true);
    app.jobs.set(JobState::Job::import, true);
    app.imports->start_import(one);
    app.jobs.set(JobState::Job::removal, false);
    app.imports->start_import(one);
    app.jobs.set(JobState::Job::import, false);
    app.cmap.reset();
    app.imports->start_import(one);
    QCOMPARE(d.take(), (QStringList{QStringLiteral("information|导入|正在压缩数据库，请稍候再导入。"),
                                    QStringLiteral("information|导入|当前有导入任务正在进行。"),
                                    QStringLiteral("warning|缺少字组映射|请先执行「生成字组映射…」导入字表对照，再进行书库导入。")}));
    QVERIFY(!app.jobs.running(JobState::Job::import));
  }

  // What cannot run now is refused before any file dialog or question:
  // without a map, during an import, during a removal. While an import or
  // a removal runs, the buttons that would start another are disabled.
  void refusals_come_before_any_dialog_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("box");
    QTest::newRow("no map") << QStringLiteral("no map")
                            << QStringLiteral("warning|缺少字组映射|请先执行「生成字组映射…」导入字表对照，再进行书库导入。");
    QTest::newRow("importing") << QStringLiteral("importing")
                               << QStringLiteral("information|导入|当前有导入任务正在进行。");
    QTest::newRow("removing") << QStringLiteral("removing")
                              << QStringLiteral("information|导入|正在压缩数据库，请稍候再导入。");
  }

  void refusals_come_before_any_dialog() {
    QFETCH(QString, state);
    QFETCH(QString, box);
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    ScriptedDialogs& d = *fx.dialogs;
    const QString root = write_tree(fx.dir.path() + QStringLiteral("/in"));
    QVERIFY(app.btn_import_files->isEnabled() && app.btn_import_folder->isEnabled() && app.btn_rebuild_all->isEnabled());
    if (state == QLatin1String("no map")) app.cmap.reset();
    if (state == QLatin1String("importing")) app.jobs.set(JobState::Job::import, true);
    if (state == QLatin1String("removing")) app.jobs.set(JobState::Job::removal, true);
    app._update_job_controls();
    const bool busy = state != QLatin1String("no map");
    QCOMPARE(app.btn_import_files->isEnabled(), !busy);
    QCOMPARE(app.btn_import_folder->isEnabled(), !busy);
    QCOMPARE(app.btn_rebuild_all->isEnabled(), !busy);

    const std::function<void()> commands[] = {
        [&] { app.imports->on_import_files(); }, [&] { app.imports->on_import_folder(); },
        [&] { app.imports->_import_files_to(QStringLiteral("经")); },
        [&] { app.imports->_import_folder_to(QStringLiteral("经")); }};
    for (const auto& command : commands) {
      d.file_list_answers = {QStringList{root + QStringLiteral("/a.txt")}};
      d.path_answers = {root};
      d.yes_no_answers = {true};
      command();
      QCOMPARE(d.take(), QStringList{box});
    }
    QCOMPARE(app.jobs.running(JobState::Job::import), state == QLatin1String("importing"));
    app.jobs.set(JobState::Job::import, false);
    app.jobs.set(JobState::Job::removal, false);
    app._update_job_controls();
    QVERIFY(app.btn_import_files->isEnabled() && app.btn_import_folder->isEnabled() && app.btn_rebuild_all->isEnabled());
  }

  // A real import disables the buttons until its report, then enables them.
  void buttons_disabled_while_an_import_runs() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    settle(app);
    const QString root = write_tree(fx.dir.path() + QStringLiteral("/in"));
    fx.dialogs->path_answers.append(root);
    fx.dialogs->yes_no_answers.append(true);
    app.btn_import_folder->click();
    QVERIFY(app.jobs.running(JobState::Job::import));
    QVERIFY(!app.btn_import_folder->isEnabled() && !app.btn_import_files->isEnabled() && !app.btn_rebuild_all->isEnabled());
    // A second click on the disabled button opens no second folder dialog.
    app.btn_import_folder->click();
    QCOMPARE(fx.dialogs->take().filter(QStringLiteral("choose_directory")).size(), 1);
    // A search asked for meanwhile is refused at once, with the reason.
    app.search_panel->on_search_content();
    QCOMPARE(fx.dialogs->take(), QStringList{QStringLiteral("information|搜索|正在导入书籍，请在导入完成后再搜索。")});
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QVERIFY(app.btn_import_folder->isEnabled() && app.btn_import_files->isEnabled() && app.btn_rebuild_all->isEnabled());
  }

  void variant_map_failures() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;

    d.path_answers.append(fx.dir.path() + QStringLiteral("/missing.txt"));
    app.imports->on_build_norm();
    QTRY_COMPARE(app.status->text(), QStringLiteral("字组映射生成失败"));
    const QStringList shown = d.take();
    QCOMPARE(shown.size(), 2);
    QVERIFY2(shown[1].startsWith(QStringLiteral("error|错误|字组映射生成失败：")), qPrintable(shown[1]));
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));  // the old map stays
    QVERIFY(app.cmap != nullptr);

  }

  // A table that yields no group is refused with its reason, and the map in
  // use stays: its label, the window's map, the stored rows.
  void variant_table_without_groups_is_refused_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray binary;
    for (int i = 0; i < 2048; ++i) binary += static_cast<char>((i * 53 + 7) % 256);
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("one column") << QByteArray("國\n學\n");
    QTest::newRow("three columns") << QByteArray("国 國 囯\n");
    QTest::newRow("binary") << binary;
  }

  void variant_table_without_groups_is_refused() {
    QFETCH(QByteArray, bytes);
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const std::shared_ptr<const quillora::CharMap> old = app.cmap;

    const QString table = fx.dir.path() + QStringLiteral("/坏表.txt");
    write_file(table, bytes);
    d.path_answers.append(table);
    app.imports->on_build_norm();
    QTRY_COMPARE(app.status->text(), QStringLiteral("字组映射生成失败"));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("open_file|选择字表对照文件|") + FILTER,
                                    QStringLiteral("error|错误|字组映射生成失败：") +
                                        QString::fromUtf8(quillora::NO_GROUPS_MESSAGE)}));
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));
    QCOMPARE(app.cmap, old);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM norm_map"), 2);
  }

  // Replacing a map in use asks first, with both numbers of groups and what
  // it means for the books already imported; "否" leaves the map.
  void replacing_a_map_asks_first() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    settle(app);
    ScriptedDialogs& d = *fx.dialogs;
    const QString table = fx.dir.path() + QStringLiteral("/新表.txt");
    write_file(table, "云 雲\n国 國囯\n后 後\n");
    const QString question = QStringLiteral(
        "ask_yes_no|字组映射|当前字组映射有 2 组，所选字表对照可生成 3 组。\n\n"
        "替换后，新导入的书籍使用新映射；书库中已导入的书籍仍按原映射检索，直到执行「重建全部索引」。\n\n"
        "替换现有字组映射？");

    d.path_answers.append(table);
    d.yes_no_answers.append(false);
    app.imports->on_build_norm();
    QTRY_COMPARE(app.status->text(), QStringLiteral("字组映射未改动（2 组）"));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("open_file|选择字表对照文件|") + FILTER, question}));
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：2 组"));
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM norm_map"), 2);

    d.path_answers.append(table);
    d.yes_no_answers.append(true);
    app.imports->on_build_norm();
    QTRY_COMPARE(app.status->text(), QStringLiteral("字组映射已生成：3 组等价字组"));
    QCOMPARE(d.take(), (QStringList{QStringLiteral("open_file|选择字表对照文件|") + FILTER, question,
                                    QStringLiteral("information|字组映射|已生成 3 组等价字组。\n"
                                                   "如书库中已有书籍，请执行「重建全部索引」使新映射生效。")}));
    QCOMPARE(app.lbl_norm->text(), QStringLiteral("字组映射：3 组"));
    QCOMPARE(app.cmap->normalize("國後"), std::string("囯后"));
  }

  // A job that cannot even start (the map was emptied meanwhile) still ends
  // with its report, so the window leaves "importing".
  void import_job_always_reports() {
    AppFixture fx;
    ReaderApp& app = fx.start();
    auto q = std::make_shared<MsgQueue>();
    BackgroundWork work;
    std::vector<quillora::ImportItem> items{{"a.txt", ""}, {"b.txt", ""}};
    work.start([&](const BackgroundWork::Token& t) { ImportFlow::_import_worker(q, app.db_path(), items, t); });
    QVERIFY(work.stop_and_wait(std::chrono::seconds(30)));
    std::optional<Message> m;
    while (auto next = q->try_take()) m = std::move(next);
    const auto* done = m ? std::get_if<ImportAllDone>(&*m) : nullptr;
    QVERIFY(done != nullptr);
    QCOMPARE(done->failed, int64_t{2});
    const std::vector<Failure>& failures = done->failures;
    QCOMPARE(failures.size(), size_t{1});
    QCOMPARE(failures[0].first, std::string("导入任务"));
    QCOMPARE(QString::fromStdString(failures[0].second), QStringLiteral("字组映射表为空，请先执行「工具 → 生成字组映射」。"));
  }

  // An import that meets a long writer waits for it on its own thread and
  // says so; the window stays free.
  void import_waits_for_the_long_writer() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    ReaderApp& app = fx.start();
    settle(app);
    const QString file = fx.dir.path() + QStringLiteral("/in/a.txt");
    write_file(file, "學而\n");
    QStringList log;
    record_import(app, log);
    std::unique_lock<std::timed_mutex> held(app.work().writer_gate());
    app.imports->start_import({{file.toStdString(), ""}});
    QTRY_COMPARE(app.status->text(), QStringLiteral("正在等待检索缓存建立完成，随后开始导入…"));
    QVERIFY(app.jobs.running(JobState::Job::import));
    held.unlock();
    QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 30000);
    QCOMPARE(log.back(), QStringLiteral("import_all_done 数据库全面建成：新导入 1 本"));
  }

  // Closing the window during an import: the books written stay whole, the
  // database files are left alone, and the next start shows the books.
  void closing_during_an_import() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    QStringList files;
    for (int i = 0; i < 300; ++i) {
      const QString f = fx.dir.path() + QStringLiteral("/in/b%1.txt").arg(i, 3, 10, QLatin1Char('0'));
      write_file(f, QByteArray("第") + QByteArray::number(i) + "卷\n" + QByteArray(2000, 'x') + "\n");
      files << f;
    }
    ReaderApp& app = fx.start();
    int progressed = 0;
    app.TEST_set_reaction<ImportProgress>([&](const ImportProgress& m) {
      progressed = static_cast<int>(m.done);
      app.imports->react_import_progress(m);
    });
    fx.dialogs->file_list_answers.append(files);
    app.imports->on_import_files();
    QTRY_VERIFY_WITH_TIMEOUT(progressed >= 5, 30000);
    app.close();
    fx.app.reset();
    QVERIFY(!QFile::exists(fx.paths().db_path + QStringLiteral("-wal")));
    QVERIFY(!QFile::exists(fx.paths().db_path + QStringLiteral("-shm")));
    const qint64 books = sql(fx.paths(), "SELECT COUNT(*) FROM books");
    QVERIFY2(books >= 4 && books < 300, qPrintable(QString::number(books)));
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean"), books);
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM books WHERE line_count <> "
                             "(SELECT COUNT(*) FROM lines WHERE file_id = books.id)"),
             0);

    ReaderApp& again = fx.start();
    QCOMPARE(again.status->text(), QStringLiteral("书库 %1 本，就绪").arg(books));
  }
  // The disk fills during an import: it stops at the first book without
  // room, the books before it stay, and the failure box names the full
  // disk once and counts the files left.
  void a_full_disk_stops_the_import() {
    AppFixture fx;
    seed_library(fx.paths(), {});
    QStringList files;
    for (int i = 0; i < 40; ++i) {
      QByteArray text;
      for (int k = 0; k < 400; ++k) text += "天地玄黃宇宙洪荒第" + QByteArray::number(i * 1000 + k) + "行\n";
      const QString f = fx.dir.path() + QStringLiteral("/in/b%1.txt").arg(i, 2, 10, QLatin1Char('0'));
      write_file(f, text);
      files << f;
    }
    ReaderApp& app = fx.start();
    settle(app);
    fx.dialogs->file_list_answers.append(files);
    {
      SKIP_WITHOUT_FILE_LIMIT();
      FileSizeLimit full(static_cast<rlim_t>(QFileInfo(fx.paths().db_path).size()) + 200 * 1024);
      app.imports->on_import_files();
      QTRY_VERIFY_WITH_TIMEOUT(!app.jobs.running(JobState::Job::import), 60000);
    }
    const QStringList shown = fx.dialogs->take();
    QCOMPARE(shown.size(), 3);  // the file dialog, the summary, the failures
    // The summary gives the index's own reason, not the memory limit.
    QVERIFY2(shown[1].contains(QStringLiteral("未构建：磁盘空间不足")), qPrintable(shown[1]));
    const QString box = shown[2];
    QVERIFY2(box.startsWith(QStringLiteral("warning|导入失败|")), qPrintable(box));
    QCOMPARE(box.count(QStringLiteral("磁盘空间不足，无法写入 ") + fx.paths().data_dir), 1);
    const qint64 books = sql(fx.paths(), "SELECT COUNT(*) FROM books");
    QVERIFY2(books > 0 && books < 40, qPrintable(QString::number(books)));
    QVERIFY2(box.contains(QStringLiteral("其余文件：磁盘空间不足，导入已停止，其余 %1 个文件未导入").arg(39 - books)),
             qPrintable(box));
    QCOMPARE(sql(fx.paths(), "SELECT COUNT(*) FROM book_clean"), books);
  }
};

QUILLORA_APP_TEST_MAIN(ImportTest)
#include "import_test.moc"
