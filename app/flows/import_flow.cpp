/*
 * Runs the window's imports, rebuilds and variant-map builds, from the choice of files to the
 * closing message boxes. Methods on the UI thread check and gather, then start a static worker
 * that is given the message queue, the database path and its data. The worker posts messages, and
 * the react_ methods turn them into window state, signals and boxes. An import stays marked in
 * app_.jobs until ImportAllDone or RebuildError is handled. A map build ends in NormDone or
 * NormError, or in NormConfirm, which starts a second worker if the user agrees.
 */
#include "flows/import_flow.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include "display_numbers.h"
#include "panels/first_start.h"
#include "quillora/charmap.h"
#include "quillora/conn_scope.h"
#include "quillora/error.h"
#include "quillora/library.h"
#include "reader_app.h"

namespace quillora::app {

namespace {

const QString TEXT_FILTER = QStringLiteral("文本文件 (*.txt);;所有文件 (*.*)");

// An empty folder path stands for the root of the library. The name is for display only; the items
// carry the empty path.
QString folder_display(const QString& folder) { return folder.isEmpty() ? QStringLiteral("根目录") : folder; }

QString u(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The window is the QObject parent, so app_ stays valid for as long as the flow is its child.
ImportFlow::ImportFlow(ReaderApp& app) : QObject(&app), builtin_table(builtin_table_path()), app_(app) {}

bool ImportFlow::rebuilding() const { return app_.jobs.running(JobState::Job::rebuild); }

// ---- Choosing what to import ----

void ImportFlow::on_import_files() { import_files(QStringLiteral("选择 TXT 文件"), QString()); }

void ImportFlow::_import_files_to(const QString& folder) {
  import_files(QStringLiteral("选择 TXT 文件（导入到：%1）").arg(folder_display(folder)), folder);
}

void ImportFlow::import_files(const QString& title, const QString& folder) {
  // Asked before the dialog, so that nobody picks files for an import that cannot start;
  // start_import asks once more.
  if (refuse_import()) return;
  const QStringList files = app_.dialogs().open_files(&app_, title, TEXT_FILTER);
  if (files.isEmpty()) return;
  std::vector<ImportItem> items;
  items.reserve(static_cast<size_t>(files.size()));
  for (const QString& f : files) items.push_back(ImportItem{f.toStdString(), folder.toStdString()});
  start_import(std::move(items));
}

void ImportFlow::on_import_folder() {
  if (refuse_import()) return;
  const QString dir = app_.dialogs().choose_directory(&app_, QStringLiteral("选择包含 TXT 的文件夹（会递归导入子目录）"));
  if (dir.isEmpty()) return;
  ask_and_import(dir, QString(), false);
}

void ImportFlow::_import_folder_to(const QString& folder) {
  if (refuse_import()) return;
  const QString dir = app_.dialogs().choose_directory(&app_, QStringLiteral("选择包含 TXT 的文件夹（会递归导入子目录）"));
  if (dir.isEmpty()) return;
  ask_and_import(dir, folder, true);
}

// Gathers the files first and imports them only after the user has confirmed their number.
// into_folder chooses nothing but the wording of the question: when it is set and under is empty,
// the question names 根目录.
void ImportFlow::ask_and_import(const QString& dir, const QString& under, bool into_folder) {
  std::vector<FolderNote> unread;
  std::vector<ImportItem> items = gather_folder_items(dir.toStdString(), under.toStdString(), &unread);
  DialogSeam& dialogs = app_.dialogs();
  const QString title = QStringLiteral("导入");
  if (items.empty()) {
    QString text = QStringLiteral("该文件夹下没有找到 .txt 文件。");
    // No import follows here, so the unreadable folders must be listed now. Otherwise they travel
    // with the import and come back among its notices.
    for (const auto& [path, why] : unread) text += QStringLiteral("\n· %1：%2").arg(u(path), u(why));
    dialogs.message(&app_, DialogSeam::Level::Information, title, text);
    return;
  }
  const QString question =
      into_folder ? QStringLiteral("发现 %1 个 txt 文件，导入到「%2」目录下？").arg(items.size()).arg(folder_display(under))
                  : QStringLiteral("发现 %1 个 txt 文件，开始导入？").arg(items.size());
  if (dialogs.ask_yes_no(&app_, title, question)) start_import(std::move(items), false, std::move(unread));
}

// ---- Starting an import ----

bool ImportFlow::refuse_import() {
  DialogSeam& dialogs = app_.dialogs();
  if (app_.jobs.refuse(JobState::Command::import, dialogs, &app_)) return true;
  // cmap is null when no groups are stored and also when loading them failed (see
  // _load_norm_state); both end here.
  if (!app_.cmap) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("缺少字组映射"),
                    QStringLiteral("请先执行「生成字组映射…」导入字表对照，再进行书库导入。"));
    return true;
  }
  return false;
}

void ImportFlow::start_import(std::vector<ImportItem> items, bool rebuild, std::vector<FolderNote> unread_folders) {
  // Checked again because the dialogs shown since the first check run an event loop, in which
  // another job may have begun.
  if (refuse_import()) return;
  app_.jobs.begin(JobState::Job::import);
  // A rebuild is an import with this second flag set beside it, which is why the reactions end
  // both jobs together.
  app_.jobs.set(JobState::Job::rebuild, rebuild);
  app_._update_job_controls();
  app_._show_progress(QStringLiteral("主库"));
  // The job captures copies and the shared queue but not this, since an abandoned job can go on
  // running after the window is gone.
  app_.work().start([q = app_.msg_q, db = app_.db_path(), items = std::move(items), rebuild,
                     unread = std::move(unread_folders)](const BackgroundWork::Token& t) {
    _import_worker(q, db, items, t, rebuild, unread);
  });
}

void ImportFlow::_import_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                const std::vector<ImportItem>& items, const BackgroundWork::Token& token,
                                bool rebuild, const std::vector<FolderNote>& unread_folders) {
  ImportReport report;
  // Set once a rebuild has emptied the library. Like report, it lives outside the try block
  // because the handler below reads it.
  bool emptied = false;
  try {
    // The job closes its connection itself when it ends well; a failure
    // leaves it to the scope.
    ConnScope conn(db_path);
    // One long writer of the library at a time: the start-up completion
    // of cleaned texts runs in one transaction, and an import beside it
    // would wait for the database's busy timeout and fail file after file.
    std::unique_lock<std::timed_mutex> gate(token.writer_gate(), std::try_to_lock);
    // Trying first without waiting means the waiting text is posted only when another writer
    // really holds the gate. Once taken, the gate is held to the end of the try block and so
    // covers the whole run.
    if (!gate.owns_lock()) {
      q->post(ImportPhase{"正在等待检索缓存建立完成，随后开始导入…"});
      // The exception takes the ordinary way out through the handler below: a rebuild posts
      // RebuildError, and an import reports its items as failed.
      if (!token.take_writer_gate(gate)) throw Error("程序正在关闭，导入未开始");
    }
    // The callbacks refer to q, token and emptied of this call, so they must not be kept beyond
    // it.
    ImportEvents events;
    events.phase = [&](const std::string& text) { q->post(ImportPhase{text}); };
    events.progress = [&](int done, int total, const std::string& name) {
      q->post(ImportProgress{done, total, name});
    };
    events.gram_sync_start = [&] { q->post(GramSyncStart{}); };
    events.gram_sync_progress = [&](int64_t done, int64_t total) { q->post(GramSyncProgress{done, total}); };
    events.stop_requested = [&] { return token.stop_requested(); };
    events.emptied = [&] {
      emptied = true;
      q->post(RebuildCleared{});
    };
    // report is assigned only if the run returns. When it throws, report keeps its initial state
    // and the handler counts from that.
    report = rebuild ? run_rebuild_job(db_path, items, events) : run_import_job(db_path, items, events);
  } catch (...) {
    // The job could not start or broke off: nothing or part was imported.
    // It still ends with its report, so the window ends its import job.
    std::string text = "未知错误";
    try {
      // Throws the current exception again just to learn its type; one not derived from
      // std::exception keeps the text set above.
      throw;
    } catch (const std::exception& e) {
      text = e.what();
    } catch (...) {
      // recorded as "未知错误"
    }
    // A rebuild that failed after the emptying does not stop here. Its books are gone, so it needs
    // the full report and the refresh that ImportAllDone brings.
    if (rebuild && !emptied) {
      // Nothing was changed: no book is reported as failed.
      q->post(RebuildError{text});
      return;
    }
    // Whatever has no outcome yet counts as failed: with 10 items and none counted, failed grows
    // by 10. The three numbers then add up to the number of items.
    const int64_t counted = report.imported + report.failed + report.skipped;
    report.failed += static_cast<int>(static_cast<int64_t>(items.size()) - counted);
    report.failures.emplace_back("导入任务", text);
  }
  // Has to come after the run, whose returned report would overwrite it, and before notices_of,
  // which reads it.
  report.unread_folders = unread_folders;
  if (report.disk_full && report.left > 0) {
    // The import stopped at the full disk: the files after it count as failed.
    report.failed += report.left;
    report.failures.emplace_back("其余文件", "磁盘空间不足，导入已停止，其余 " + std::to_string(report.left) + " 个文件未导入");
  }
  // Fills in a reason only if the run gave none. With an empty text the closing box would blame
  // the memory limit.
  if (report.disk_full && !report.grams_ready && report.grams_error.empty())
    report.grams_error = "磁盘空间不足，导入已停止，索引未更新。";
  std::vector<Failure> failures(report.failures.begin(), report.failures.end());
  q->post(ImportAllDone{report.imported, report.failed, report.skipped, report.grams_ready, std::move(failures),
                        notices_of(report), report.grams_error});
}

// ---- Reactions to the import job ----

void ImportFlow::react_import_phase(const ImportPhase& m) { app_.set_status(u(m.text)); }

void ImportFlow::react_import_progress(const ImportProgress& m) {
  app_.set_status(QStringLiteral("构建主库中（%1/%2）：%3").arg(m.done).arg(m.total).arg(u(m.name)));
  // percent_of gives 100 for a total of 0, which would show a full bar with nothing done, so the
  // bar is left alone then.
  if (m.total > 0) app_._set_progress(percent_of(m.done, m.total));
}

void ImportFlow::react_gram_sync_start(const GramSyncStart&) {
  app_._show_progress(QStringLiteral("grams"));
  app_.set_status(QStringLiteral("构建 grams 索引中（library_grams.db，与主库独立）…"));
}

void ImportFlow::react_gram_sync_progress(const GramSyncProgress& m) {
  // The text is a pattern whose places are left open for the percentage and the two counts.
  app_._show_count_progress(m.done, m.total,
                            QStringLiteral("构建 grams 索引中（library_grams.db）… %1%（%2/%3 本）"));
}

// The imported part is there even at 0, the others only above it: 12, 3 and 0 give "新导入 12 本，未变更跳过
// 3 本".
QString ImportFlow::summary_text(int64_t imported, int64_t skipped, int64_t failed) {
  QStringList parts{QStringLiteral("新导入 %1 本").arg(imported)};
  if (skipped > 0) parts << QStringLiteral("未变更跳过 %1 本").arg(skipped);
  if (failed > 0) parts << QStringLiteral("失败 %1 本").arg(failed);
  return parts.join(QStringLiteral("，"));
}

namespace {

// A heading, an empty line, "· what：why" for each of the first
// FAILURES_LISTED entries, then rest(k) for the k more when there are more.
template <class Rest>
QString listing(const QString& heading, const std::vector<Failure>& entries, Rest rest) {
  QStringList lines{heading, QString()};
  for (size_t k = 0; k < entries.size() && k < ImportFlow::FAILURES_LISTED; ++k) {
    // Both texts go into one arg call, which fills the places in a single pass. With chained
    // calls, a "%2" inside a file name would be taken for a place.
    lines << QStringLiteral("· %1：%2").arg(u(entries[k].first), u(entries[k].second));
  }
  // The sizes are unsigned, so the subtraction is valid only behind this comparison; with three
  // entries over the limit, rest gets 3.
  if (entries.size() > ImportFlow::FAILURES_LISTED) lines << rest(entries.size() - ImportFlow::FAILURES_LISTED);
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

// failed is passed apart from the list because one entry may stand for many books, as the
// disk-full entry of _import_worker does.
QString ImportFlow::failure_text(int64_t failed, const std::vector<Failure>& failures) {
  return listing(QStringLiteral("共 %1 本书导入失败：").arg(failed), failures,
                 [](size_t k) { return QStringLiteral("…… 另有 %1 本失败未列出").arg(k); });
}

// Collects what deserves a word though it is no failure: files decoded with replacements, then
// empty files, then folders that could not be read.
std::vector<Failure> ImportFlow::notices_of(const ImportReport& report) {
  std::vector<Failure> out;
  for (const DecodeNote& d : report.decoded_with_errors) {
    out.emplace_back(d.path, QStringLiteral("已按 %1 导入，%2 处无法解码的字节已替换为 \uFFFD")
                                 .arg(u(d.encoding))
                                 .arg(d.replaced)
                                 .toStdString());
  }
  for (const std::string& path : report.empty_files) out.emplace_back(path, "空文件，已导入为空书");
  for (const auto& [path, why] : report.unread_folders) out.emplace_back(path, why + "，其中的文件未导入");
  return out;
}

QString ImportFlow::notice_text(const std::vector<Failure>& notices) {
  return listing(QStringLiteral("以下 %1 项请留意：").arg(notices.size()), notices,
                 [](size_t k) { return QStringLiteral("…… 另有 %1 项未列出").arg(k); });
}

void ImportFlow::react_import_all_done(const ImportAllDone& m) {
  const int64_t ok = m.imported;
  const int64_t failed = m.failed;
  const int64_t skipped = m.skipped;
  const bool grams_ready = m.grams_ready;
  const std::vector<Failure>& failures = m.failures;
  const std::vector<Failure>& notices = m.notices;
  const std::string& grams_error = m.grams_error;

  // Both jobs end before the signals and boxes below, so that slots and the boxes' event loops
  // find no import running. For a plain import the rebuild flag is already off.
  app_.jobs.end(JobState::Job::import);
  app_.jobs.end(JobState::Job::rebuild);
  app_._update_job_controls();
  app_.guarded("刷新书库", [&] { emit library_changed(); });
  const QString summary = summary_text(ok, skipped, failed);
  app_._set_progress(100.0);
  app_.set_status(QStringLiteral("数据库全面建成：") + summary);

  QString text = QStringLiteral("数据库全面建成：%1。\n\n").arg(summary);
  if (grams_ready) {
    text += QStringLiteral("library.db 与 library_grams.db 均已全面建成，\n轻量模式索引已就绪。");
  } else if (!grams_error.empty()) {
    // The index failed for a reason of its own (a full disk, a locked
    // file): say that one, not the memory limit.
    text += QStringLiteral("library.db 已全面建成。\n轻量索引（library_grams.db）未构建：%1\n已自动使用普通检索模式。")
                .arg(u(grams_error));
  } else {
    text += QStringLiteral("library.db 已全面建成。\n"
                           "轻量索引（library_grams.db）未构建（32 位大库内存限制），已自动使用普通检索模式。");
  }
  DialogSeam& dialogs = app_.dialogs();
  // Each box blocks until it is closed, so they appear one after another, and the full progress
  // bar stays until the last one is gone.
  dialogs.message(&app_, DialogSeam::Level::Information, QStringLiteral("数据库全面建成"), text);
  if (!failures.empty()) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("导入失败"), failure_text(failed, failures));
  }
  if (!notices.empty()) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("导入提示"), notice_text(notices));
  }
  app_._hide_progress();
  // Emitted last, so that whatever waits for the end of an import starts after the user has closed
  // the boxes.
  emit import_ended();
}

// Arrives in the middle of a rebuild. The import therefore stays marked as running and its
// progress stays shown until ImportAllDone.
void ImportFlow::react_rebuild_cleared(const RebuildCleared&) {
  // The book in the reading pane is gone, and its id will name another
  // book once the import has run.
  emit library_emptied();
  app_.guarded("刷新书库", [&] { emit library_changed(); });
}

// The library was not emptied, so no refresh is signalled; only the job state, progress and status
// are set back.
void ImportFlow::react_rebuild_error(const RebuildError& m) {
  app_.jobs.end(JobState::Job::import);
  app_.jobs.end(JobState::Job::rebuild);
  app_._update_job_controls();
  app_._hide_progress();
  app_.set_status(QStringLiteral("重建未能开始，书库未改动"));
  app_.dialogs().message(&app_, DialogSeam::Level::Error, QStringLiteral("重建"),
                         QStringLiteral("重建未能开始，书库与索引均未改动：\n%1").arg(u(m.text)));
}

// ---- The variant map ----

void ImportFlow::on_use_builtin_table() {
  const QString path = builtin_table;
  // isFile is false for a missing path and for a folder alike.
  if (!QFileInfo(path).isFile()) {
    app_.dialogs().message(&app_, DialogSeam::Level::Error, QStringLiteral("找不到内置字表"),
                           QStringLiteral("程序旁没有内置字表：\n%1\n请用「选择字表文件…」选择一个字表对照文件。")
                               .arg(QDir::toNativeSeparators(path)));
    return;
  }
  build_norm_from(path);
}

// Brings the label and app_.cmap in line with the groups stored in the database. The label follows
// the count alone, so it can show groups while cmap is null.
void ImportFlow::_load_norm_state() {
  Connection& conn = get_conn(app_.db_path());
  const int64_t n = norm_group_count(conn);
  if (n > 0) {
    emit map_label_changed(QStringLiteral("字组映射：%1 组").arg(n));
    try {
      // The new map replaces the pointer and never alters the old object, so a holder of the
      // former map keeps a complete one.
      app_.cmap = std::make_shared<const CharMap>(load_charmap(conn));
    } catch (const std::exception&) {
      app_.cmap.reset();  // the label stays; the workflows refuse without a map
    }
  } else {
    emit map_label_changed(QStringLiteral("字组映射：未生成（请点「使用内置字表」或「生成字组映射…」）"));
    app_.cmap.reset();
  }
  // Emitted in all three cases, including when there is no map or it could not be loaded.
  emit map_changed();
}

void ImportFlow::on_build_norm() {
  const QString path = app_.dialogs().open_file(&app_, QStringLiteral("选择字表对照文件"), TEXT_FILTER,
                                                QFileInfo(builtin_table).absolutePath());
  if (path.isEmpty()) return;
  build_norm_from(path);
}

void ImportFlow::build_norm_from(const QString& path) {
  app_.set_status(QStringLiteral("正在生成字组映射…"));
  app_.work().start([q = app_.msg_q, db = app_.db_path(), table = path.toStdString()](const BackgroundWork::Token&) {
    _norm_worker(q, db, table);
  });
}

// Stores a first map at once but never replaces one unasked. With 0 groups stored the table goes
// straight in. With 300 stored and 320 read, nothing is written, and NormConfirm carries both
// numbers and the table.
void ImportFlow::_norm_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                              const std::string& table_path) {
  try {
    ConnScope conn(db_path);
    // Read before anything is stored, so an unreadable table ends in NormError with the present
    // map unchanged.
    NormTable table = read_norm_table(table_path);
    const int64_t before = norm_group_count(get_conn(db_path));
    if (before == 0) {
      const int n = store_norm(get_conn(db_path), table);
      // Closing comes before the message, so a failure to close is reported as NormError and not
      // after a success.
      conn.close();
      q->post(NormDone{n});
      return;
    }
    conn.close();
    // Must be taken before the next line moves the table away.
    const auto after = static_cast<int64_t>(table.groups.size());
    q->post(NormConfirm{before, after, std::move(table)});
  } catch (const std::exception& e) {
    q->post(NormError{e.what()});
  }
}

// The second step, after the user's yes. It stores the table already read, so it does not matter
// if the file has changed or gone since.
void ImportFlow::_norm_store_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                    const NormTable& table) {
  try {
    ConnScope conn(db_path);
    const int n = store_norm(get_conn(db_path), table);
    conn.close();
    q->post(NormDone{n});
  } catch (const std::exception& e) {
    q->post(NormError{e.what()});
  }
}

void ImportFlow::react_norm_confirm(const NormConfirm& m) {
  const int64_t before = m.before;
  const int64_t after = m.after;
  // The message is const, so this is a copy, which the job below then takes over.
  NormTable table = m.table;
  const bool replace = app_.dialogs().ask_yes_no(
      &app_, QStringLiteral("字组映射"),
      QStringLiteral("当前字组映射有 %1 组，所选字表对照可生成 %2 组。\n\n替换后，新导入的书籍使用新映射；%3\n\n"
                     "替换现有字组映射？")
          .arg(before)
          .arg(after)
          .arg(QString::fromUtf8(OLD_MAP_KEPT_NOTE)));
  // After a no, no worker runs and no further message follows, so the status line has to be
  // settled here.
  if (!replace) {
    app_.set_status(QStringLiteral("字组映射未改动（%1 组）").arg(before));
    return;
  }
  app_.set_status(QStringLiteral("正在生成字组映射…"));
  app_.work().start([q = app_.msg_q, db = app_.db_path(), table = std::move(table)](const BackgroundWork::Token&) {
    _norm_store_worker(q, db, table);
  });
}

void ImportFlow::react_norm_done(const NormDone& m) {
  const int64_t n = m.groups;
  // Reads the map back from the database before the box opens, so that cmap already matches what
  // was stored while the user reads.
  _load_norm_state();
  app_.set_status(QStringLiteral("字组映射已生成：%1 组等价字组").arg(n));
  app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("字组映射"),
                         QStringLiteral("已生成 %1 组等价字组。\n如书库中已有书籍，请执行「重建全部索引」使新映射生效。").arg(n));
}

// cmap and its label are left alone: the window goes on with the map it had.
void ImportFlow::react_norm_error(const NormError& m) {
  app_.set_status(QStringLiteral("字组映射生成失败"));
  app_.dialogs().message(&app_, DialogSeam::Level::Error, QStringLiteral("错误"),
                         QStringLiteral("字组映射生成失败：%1").arg(u(m.text)));
}

}  // namespace quillora::app
