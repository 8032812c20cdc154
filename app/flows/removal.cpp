/*
 * Takes the selected books out of the library on a background thread and prepares the import of
 * every book anew. A removal runs its checks and the mode question on the UI thread, marks the job
 * as running, closes the window's connection and starts the worker, which answers only by posting
 * messages to the queue. The reactions turn these into status text, dialogs and signals; those
 * that end a removal go through end_removal, which releases the job flag. The rebuild deletes
 * nothing here: it collects the items, asks, and passes them on by signal.
 */
#include "flows/removal.h"

#include <algorithm>
#include <string>
#include <unordered_map>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "display_numbers.h"
#include "int_math.h"
#include "quillora/conn_scope.h"
#include "quillora/error.h"
#include "quillora/import_job.h"
#include "quillora/library.h"
#include "reader_app.h"

namespace quillora::app {

namespace {

QString u(const std::string& s) { return QString::fromStdString(s); }

const QString REMOVE_TITLE = QStringLiteral("移除");
const QString REBUILD_TITLE = QStringLiteral("重建");

}  // namespace

// ---- The mode dialog ----

RemoveModeDialog::RemoveModeDialog(ReaderApp& app, int64_t count) : QDialog(&app) {
  setObjectName(QStringLiteral("remove_mode_dialog"));
  setWindowTitle(QStringLiteral("移除"));
  setModal(true);
  const QSize size(static_cast<int>(WIDTH * app._dpi_scale), static_cast<int>(HEIGHT * app._dpi_scale));
  setFixedSize(size);
  move(place(app.geometry(), size));

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* question = new QLabel(QStringLiteral("从书库移除选中的 %1 本书？（不删除原文件）").arg(count));
  question->setObjectName(QStringLiteral("remove_mode_question"));
  question->setContentsMargins(14, 14, 14, 14);
  question->setWordWrap(true);
  column->addWidget(question);

  auto* details = new QLabel(QStringLiteral("「仅快速删除」立即完成，释放的空间由后续导入自动复用；\n"
                                            "「删除并压缩」会重写整个数据库文件回收磁盘空间，\n"
                                            "书库较大时可能需要几分钟。"));
  details->setObjectName(QStringLiteral("remove_mode_details"));
  details->setContentsMargins(14, 0, 14, 0);
  QPalette grey = details->palette();
  grey.setColor(QPalette::WindowText, QColor(0x66, 0x66, 0x66));
  details->setPalette(grey);
  column->addWidget(details);
  column->addStretch(1);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(14, 14, 14, 14);
  row->setSpacing(0);
  row->addStretch(1);
  // Each button ends the dialog through done() with its own answer, which exec() then returns. The
  // answer is captured by value because the click comes after this constructor has returned.
  auto add_button = [this, row](const QString& text, int answer) {
    auto* button = new QPushButton(text);
    row->addSpacing(4);
    row->addWidget(button);
    row->addSpacing(4);
    connect(button, &QPushButton::clicked, this, [this, answer] { done(answer); });
    return button;
  };
  light_button = add_button(QStringLiteral("仅快速删除"), LIGHT);
  light_button->setObjectName(QStringLiteral("remove_light"));
  compact_button = add_button(QStringLiteral("删除并压缩"), COMPACT);
  compact_button->setObjectName(QStringLiteral("remove_compact"));
  cancel_button = add_button(QStringLiteral("取消"), QDialog::Rejected);
  cancel_button->setObjectName(QStringLiteral("remove_cancel"));
  column->addLayout(row);
  // Return on the dialog as it opens removes nothing.
  cancel_button->setDefault(true);
  cancel_button->setFocus();
}

// For a main window at (100, 50) of 1280 by 800 and a dialog of 500 by 230, this gives (100 + 390,
// 50 + 190) = (490, 240). A dialog larger than the window leaves a negative rest, which is still
// rounded down: -1 over 3 becomes -1, where plain division would give 0.
QPoint RemoveModeDialog::place(const QRect& main, const QSize& dialog) {
  return {main.x() + floor_div(main.width() - dialog.width(), 2),
          main.y() + floor_div(main.height() - dialog.height(), 3)};
}

// ---- Starting a removal ----

RemovalFlow::RemovalFlow(ReaderApp& app) : QObject(&app), app_(app) {}

void RemovalFlow::on_remove_book(bool library_in_front,
                                 const std::function<std::vector<int64_t>()>& selected_books) {
  DialogSeam& dialogs = app_.dialogs();
  if (app_.jobs.refuse(JobState::Command::remove_books, dialogs, &app_)) return;
  if (!library_in_front) {
    dialogs.message(&app_, DialogSeam::Level::Information, QStringLiteral("提示"),
                    QStringLiteral("请在“书库”标签页中选择书籍进行移除。"));
    return;
  }
  std::vector<int64_t> ids = selected_books();
  if (ids.empty()) return;
  const auto n = static_cast<int64_t>(ids.size());
  const std::optional<QString> mode = _ask_remove_mode(n);
  if (!mode) return;
  const bool compact = *mode == QLatin1String("compact");
  // Compaction is checked separately, since only now is the mode known, and it may be refused
  // where a quick removal is allowed.
  if (compact && app_.jobs.refuse(JobState::Command::compact, dialogs, &app_)) return;
  app_.set_status(QStringLiteral("正在移除 %1 本书…").arg(n));
  app_._show_progress(QStringLiteral("删除"));
  // Needed in both modes. It comes before the start of the job, so that the flag is set and the
  // window's connection closed before the worker opens its own.
  _begin_compact();
  // A quick removal may overlap an import, which holds the writer gate for
  // its whole run; otherwise the removal waits at the gate for the other
  // long writers (the start-up completion of cleaned texts).
  const bool take_gate = !app_.jobs.running(JobState::Job::import);
  // The worker gets copies and owns the ids, because it may run on after this function has
  // returned. n was taken from ids before the move.
  app_.work().start([q = app_.msg_q, db = app_.db_path(), ids = std::move(ids), compact,
                     take_gate](const BackgroundWork::Token& t) { _remove_worker(q, db, ids, compact, take_gate, t); });
}

// Any answer other than LIGHT or COMPACT, closing the dialog included, counts as a cancel and
// yields no value.
std::optional<QString> RemovalFlow::_ask_remove_mode(int64_t count) {
  RemoveModeDialog dialog(app_, count);
  switch (app_.dialogs().exec_dialog(dialog)) {
    case RemoveModeDialog::LIGHT:
      return QStringLiteral("light");
    case RemoveModeDialog::COMPACT:
      return QStringLiteral("compact");
    default:
      return std::nullopt;
  }
}

void RemovalFlow::_begin_compact() {
  app_.jobs.begin(JobState::Job::removal);
  app_._update_job_controls();
  BackgroundWork::close_conn_quietly(app_.db_path());
}

// ---- The removal job ----

void RemovalFlow::_remove_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                 const std::vector<int64_t>& ids, bool compact, bool take_gate,
                                 const BackgroundWork::Token& token) {
  int committed = 0;
  try {
    // The job closes its connection itself when it ends well; a failure
    // leaves it to the scope.
    ConnScope conn(db_path);
    std::unique_lock<std::timed_mutex> gate;
    if (take_gate) {
      // Tried without waiting first, so the waiting notice appears only when the gate could not be
      // had at once. gate is declared after conn and is therefore released before the connection's
      // scope ends, on failure too.
      gate = std::unique_lock<std::timed_mutex>(token.writer_gate(), std::try_to_lock);
      if (!gate.owns_lock()) {
        q->post(RemovePhase{"正在等待检索缓存建立完成，随后开始移除…"});
        if (!token.take_writer_gate(gate)) throw Error("程序正在关闭，移除未开始");
      }
    }
    RemoveEvents events;
    events.progress = [&](int done, int total) { q->post(RemoveProgress{done, total}); };
    // n replaces the old value and is not added to it, so it has to be the running total. If 120
    // books are to go and the job fails after the second commit of 50, the report says 100 removed
    // and all_removed is false.
    events.committed = [&](int n) { committed = n; };
    events.phase = [&](const std::string& text) { q->post(RemovePhase{text}); };
    events.gram_progress = [&](int64_t done, int64_t total) { q->post(GramProgress{done, total}); };
    const RemoveReport report = run_remove_job(db_path, ids, compact, events);
    if (compact) {
      q->post(RemoveDone{ids, report.size_before, report.size_after, report.grams_ready});
    } else {
      q->post(RemoveDoneLight{ids});
    }
  } catch (const std::exception& e) {
    // Whether every book was removed before the failure, and how many were.
    q->post(RemoveError{e.what(), committed, committed == static_cast<int>(ids.size())});
  }
}

// ---- Reactions to the removal job ----

void RemovalFlow::react_remove_progress(const RemoveProgress& m) {
  app_.set_status(QStringLiteral("正在移除（%1/%2）…").arg(m.done).arg(m.total));
  if (m.total > 0) app_._set_progress(percent_of(m.done, m.total));
}

void RemovalFlow::react_remove_phase(const RemovePhase& m) { app_.set_status(u(m.text)); }

// The flag is released before the refreshes, so that it does not stay set if the tree or the lists
// fail to update. Callers emit their own signal to the reading pane first.
void RemovalFlow::end_removal() {
  app_.jobs.end(JobState::Job::removal);
  app_._update_job_controls();
  app_.guarded("刷新书库", [this] { emit removal_ended(); });
  // Also after a removal that failed half-way.
  forget_removed_books();
}

// Reads the library afresh and compares id and name together, as an id may have passed to another
// book: an entry held as (7, A) counts as gone when 7 is missing or now belongs to B. If the read
// throws, no signal goes out and the lists stay as they are.
void RemovalFlow::forget_removed_books() {
  app_.guarded("刷新检索结果", [this] {
    std::unordered_map<int64_t, std::string> names;
    for (BookListing& b : list_books(get_conn(app_.db_path()))) names.emplace(b.id, std::move(b.name));
    const auto gone = [&names](int64_t fid, const std::string& name) {
      const auto it = names.find(fid);
      return it == names.end() || it->second != name;
    };
    // The test refers to the local map, so receivers must use it while the signal is being
    // delivered and not keep it; a queued connection would call it too late.
    emit books_gone(GoneTest(gone));
  });
}

void RemovalFlow::react_remove_done(const RemoveDone& m) {
  const std::vector<int64_t>& ids = m.ids;
  const int64_t before = m.size_before;
  const int64_t after = m.size_after;
  const bool grams_ready = m.grams_ready;
  const auto n = static_cast<int64_t>(ids.size());

  emit books_removed(ids);
  end_removal();
  // A saving is reported only when both sizes are positive and the file shrank: 300 MB before and
  // 220 MB after gives 80 MB. Otherwise a plain status line ends the removal, without a message
  // box.
  if (before > 0 && after > 0 && after < before) {
    const QString saved = fmt_size(before - after);
    app_.set_status(QStringLiteral("已移除 %1 本书，数据库压缩完成（回收 %2）").arg(n).arg(saved));
    const QString index = grams_ready
                              ? QStringLiteral("轻量索引（library_grams.db）已同步重建压缩。")
                              : QStringLiteral("轻量索引未重建（32 位大库限制或构建失败），轻量模式已回退普通检索。");
    app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("移除完成"),
                           QStringLiteral("已从书库移除 %1 本书。\n数据库已压缩，回收空间 %2。\n%3").arg(n).arg(saved, index));
  } else {
    app_.set_status(QStringLiteral("已移除 %1 本书").arg(n));
  }
  app_._hide_progress();
}

void RemovalFlow::react_remove_done_light(const RemoveDoneLight& m) {
  const std::vector<int64_t>& ids = m.ids;
  const auto n = static_cast<int64_t>(ids.size());
  emit books_removed(ids);
  end_removal();
  app_.set_status(QStringLiteral("已移除 %1 本书（未压缩，空间将自动复用）").arg(n));
  app_.dialogs().message(&app_, DialogSeam::Level::Information, QStringLiteral("移除完成"),
                         QStringLiteral("已从书库移除 %1 本书。\n\n释放的空间会被后续导入自动复用。").arg(n));
  app_._hide_progress();
}

// The message carries no ids, so the pane has to look up its own book. all_removed separates a
// failure after the last deletion, reported as a failed compaction, from one that left books in
// the library.
void RemovalFlow::react_remove_error(const RemoveError& m) {
  const QString text = u(m.text);
  const int64_t removed = m.removed;
  const bool all_removed = m.all_removed;
  // The books committed before the failure stay removed: the pane must not
  // go on showing one of them.
  app_.guarded("阅读区", [this] { emit removal_failed(); });
  end_removal();
  if (all_removed) {
    app_.set_status(QStringLiteral("移除完成（压缩失败）"));
    app_.dialogs().message(&app_, DialogSeam::Level::Warning, REMOVE_TITLE,
                           QStringLiteral("书籍已移除，但数据库压缩失败：\n%1").arg(text));
  } else {
    app_.set_status(QStringLiteral("移除出错（已移除 %1 本书）").arg(removed));
    app_.dialogs().message(&app_, DialogSeam::Level::Warning, REMOVE_TITLE,
                           QStringLiteral("移除书籍时出错：\n%1\n\n已移除 %2 本书，其余书籍未改动。").arg(text).arg(removed));
  }
  app_._hide_progress();
}

// ---- Rebuilding every book ----

void RemovalFlow::on_rebuild_all() {
  DialogSeam& dialogs = app_.dialogs();
  if (app_.jobs.refuse(JobState::Command::rebuild_all, dialogs, &app_)) return;
  if (!app_.cmap) {
    dialogs.message(&app_, DialogSeam::Level::Warning, QStringLiteral("缺少字组映射"), QStringLiteral("请先生成字组映射。"));
    return;
  }
  std::vector<ImportItem> items;
  try {
    // Read before the question, so that the number shown in it is the number of items handed over,
    // and a library that cannot be read ends the command here.
    items = rebuild_items(get_conn(app_.db_path()));
  } catch (const std::exception& e) {
    // Nothing was changed yet: the library and its index stay as they are.
    app_.set_status(QStringLiteral("重建未开始"));
    dialogs.message(&app_, DialogSeam::Level::Error, REBUILD_TITLE,
                    QStringLiteral("读取书库失败，未做任何改动：\n%1").arg(QString::fromUtf8(e.what())));
    return;
  }
  if (items.empty()) {
    dialogs.message(&app_, DialogSeam::Level::Information, REBUILD_TITLE, QStringLiteral("书库为空。"));
    return;
  }
  const QString question =
      QStringLiteral("将清空并重建 %1 本书的位置索引（用于更换字表后生效），继续？").arg(items.size());
  if (!dialogs.ask_yes_no(&app_, QStringLiteral("重建索引"), question)) return;
  // The import job empties the library first, off the UI thread, and
  // reports "rebuild_cleared" (or "rebuild_error") to ImportFlow.
  emit rebuild_requested(items);
}

}  // namespace quillora::app
