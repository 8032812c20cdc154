#include "flows/startup_tasks.h"

#include <QLabel>
#include <QTimer>

#include "display_numbers.h"
#include "quillora/caches.h"
#include "quillora/charmap.h"
#include "quillora/conn_scope.h"
#include "quillora/error.h"
#include "quillora/grams.h"
#include "quillora/library.h"
#include "reader_app.h"
#include "widgets/floating_notice.h"

namespace quillora::app {

namespace {

const QString FULL_TEXT = QStringLiteral("全速模式（缓存全部书，搜索最快，内存随书库自适应）");
const QString LIGHT_TEXT = QStringLiteral("轻量模式（零内存缓存；未构建轻量索引时回退普通检索）");

}  // namespace

StartupTasks::StartupTasks(ReaderApp& app) : QObject(&app), app_(app) {}

bool StartupTasks::gram_building() const { return app_.jobs.running(JobState::Job::gram_index); }

bool StartupTasks::clean_cache_building() const { return app_.jobs.running(JobState::Job::clean_cache); }

bool StartupTasks::library_checking() const { return app_.jobs.running(JobState::Job::library_check); }

// ---- Missing cleaned texts ----

void StartupTasks::_ensure_clean_cache() {
  if (!app_.cmap) return;  // building cleaned texts needs the map
  app_.work().start([q = app_.msg_q, db = app_.db_path()](const BackgroundWork::Token& t) {
    _clean_cache_check_worker(q, db, t);
  });
}

void StartupTasks::_clean_cache_check_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                             const BackgroundWork::Token& token) {
  // The completion goes on with the connection the check opened.
  ConnScope conn(db_path);
  CleanRecordCounts counts;
  try {
    counts = clean_record_counts(get_conn(db_path));
  } catch (...) {
    return;  // silent by design: the next start checks again
  }
  if (counts.records < counts.books || counts.empty_char_sets > 0) {
    q->post(CleanCacheStart{counts.records, counts.books});
    _clean_cache_worker(q, db_path, token);
  }
}

void StartupTasks::_clean_cache_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                       const BackgroundWork::Token& token) {
  try {
    ConnScope scope(db_path);
    // The completion is one long transaction: imports wait for it at the
    // gate rather than at the database's busy timeout.
    std::unique_lock<std::timed_mutex> gate;
    if (!token.take_writer_gate(gate)) return;
    Connection& conn = get_conn(db_path);
    const CharMap cmap = load_charmap(conn);
    const int n = build_clean_cache(conn, cmap, [&](int done, int total) {
      // Closing the window ends the run; its transaction rolls back with
      // the connection and the next start completes the records again.
      if (token.stop_requested()) throw Error("程序正在关闭");
      q->post(CleanCacheProgress{done, total});
    });
    scope.close();
    q->post(CleanCacheDone{n});
  } catch (const std::exception& e) {
    q->post(CleanCacheError{e.what()});
  }
}

void StartupTasks::react_clean_cache_start(const CleanCacheStart& m) {
  app_.jobs.begin(JobState::Job::clean_cache);
  app_.set_status(QStringLiteral("首次建立检索缓存（%1/%2）…").arg(m.records).arg(m.books));
}

void StartupTasks::react_clean_cache_progress(const CleanCacheProgress& m) {
  app_.set_status(QStringLiteral("正在建立检索缓存（%1/%2）…").arg(m.done).arg(m.total));
}

void StartupTasks::react_clean_cache_done(const CleanCacheDone& m) {
  app_.jobs.end(JobState::Job::clean_cache);
  app_.set_status(QStringLiteral("检索缓存已就绪（新增 %1 本），检索已加速").arg(m.added));
}

void StartupTasks::react_clean_cache_error(const CleanCacheError&) {
  app_.jobs.end(JobState::Job::clean_cache);
  app_.set_status(QStringLiteral("检索缓存建立失败"));
}

// ---- The cache-wait notice and the prewarm ----

void StartupTasks::_show_cache_wait() {
  _close_cache_wait();
  // An empty library has nothing to cache, and the notice would say
  // otherwise.
  if (library_empty()) return;
  _cache_win = new FloatingNotice(&app_, QStringLiteral("cache_wait"));
  _cache_win->show_text(QStringLiteral("数据缓存就绪中…\n（秒级完成，搜索按需加速）"));
}

void StartupTasks::_finish_cache_wait() {
  if (!_cache_win) {
    _close_cache_wait();
    return;
  }
  _cache_win->show_text(QStringLiteral("数据缓存就绪 ✓"));
  // A delayed close closes whatever notice is shown when it fires.
  QTimer::singleShot(CACHE_READY_SHOWN_MS, this, [this] { _close_cache_wait(); });
}

void StartupTasks::_close_cache_wait() {
  if (_cache_win) {
    _cache_win->hide();
    _cache_win->deleteLater();
  }
  _cache_win = nullptr;
}

void StartupTasks::_start_prewarm() {
  app_.work().start([q = app_.msg_q, db = app_.db_path()](const BackgroundWork::Token& t) {
    ConnScope conn(db);
    prewarm_clean_cache(db, 2, 0.02, 200, [q] { q->post(PrewarmDone{}); }, [&t] { return t.stop_requested(); });
  });
}

void StartupTasks::react_prewarm_done(const PrewarmDone&) {
  _finish_cache_wait();
  if (!library_empty()) app_.set_status(QStringLiteral("数据缓存就绪，搜索按需加速"));
  app_._repeat_settings_notice();
}

// ---- The bigram index ----

void StartupTasks::_ensure_gram_index() {
  try {
    Connection& conn = get_conn(app_.db_path());
    if (gram_index_ready(conn)) return;
    if (IS_32BIT_PROCESS && clean_record_count(conn) > GRAMS_32BIT_MAX_RECORDS) {
      app_.set_status(QStringLiteral("轻量索引需 64 位版本构建（32 位内存限制），当前为普通检索"));
      return;
    }
  } catch (const std::exception&) {
    // Not known: the build goes ahead and finds out for itself.
  }
  app_._show_progress(QStringLiteral("轻量索引"));
  // One build at a time: a request while ours runs is met by that build.
  // The engine also keeps every writer of the index apart (imports,
  // removals, the rebuild), so a build never overlaps them.
  if (!gram_building()) {
    app_.jobs.begin(JobState::Job::gram_index);
    app_.work().start([q = app_.msg_q, db = app_.db_path()](const BackgroundWork::Token& t) {
      bool ready = false;
      std::string why;
      {
        ConnScope conn(db);
        try {
          // Closing the window stops the build; the next start builds again.
          why = build_gram_index(
              db, [q](int64_t done, int64_t total) { q->post(GramProgress{done, total}); },
              [&t] { return t.stop_requested(); });
          ready = gram_index_ready(get_conn(db));
        } catch (const std::exception& e) {
          ready = false;  // recorded: "gram_error" says the index is not ready, and why
          why = e.what();
        }
      }
      if (ready) {
        q->post(GramDone{});
      } else {
        q->post(GramError{why});
      }
    });
  }
  app_.set_status(QStringLiteral("正在构建轻量索引（library_grams.db，约 3-4GB，低优先级）…构建期间请保持软件打开"));
}

void StartupTasks::react_gram_progress(const GramProgress& m) {
  app_._show_count_progress(m.done, m.total,
                            QStringLiteral("正在构建轻量检索索引… %1%（%2/%3 本，构建期间请保持软件打开）"));
}

void StartupTasks::react_gram_done(const GramDone&) {
  app_.jobs.end(JobState::Job::gram_index);
  app_._hide_progress();
  app_.set_status(QStringLiteral("轻量检索索引（grams）构建完成，可在轻量模式下使用"));
}

void StartupTasks::react_gram_error(const GramError& m) {
  app_.jobs.end(JobState::Job::gram_index);
  app_._hide_progress();
  // The build's reason, when it gave one (a full disk, say), follows.
  const std::string& why = m.why;
  QString text = QStringLiteral("轻量检索索引构建失败，轻量模式暂不可用");
  if (!why.empty()) text += QStringLiteral("：") + QString::fromStdString(why);
  app_.set_status(text);
}

// ---- The library's integrity ----

void StartupTasks::_check_library() {
  if (library_checking() || damage_reported_) return;
  app_.jobs.begin(JobState::Job::library_check);
  damage_checked_ = damage_seen();
  app_.work().start([q = app_.msg_q, db = app_.db_path()](const BackgroundWork::Token& t) {
    std::string report;
    {
      ConnScope conn(db);
      try {
        report = check_library(get_conn(db), [&t] { return t.stop_requested(); });
      } catch (const DbError& e) {
        // The check could not even read the file's structure: that is the damage.
        if (e.damaged()) report = e.what();
      } catch (const std::exception&) {
        // Silent: a check that cannot run (a busy or missing file) proves nothing.
      }
    }
    q->post(LibraryChecked{report});
  });
}

void StartupTasks::_watch_damage() {
  if (!library_checking() && !damage_reported_ && damage_seen() != damage_checked_) _check_library();
}

void StartupTasks::react_library_checked(const LibraryChecked& m) {
  app_.jobs.end(JobState::Job::library_check);
  const std::string& report = m.report;
  if (report.empty() || damage_reported_) return;
  damage_reported_ = true;
  app_.set_status(QStringLiteral("书库数据库已损坏，请按提示补救"));
  app_.dialogs().message(&app_, DialogSeam::Level::Warning, QStringLiteral("书库损坏"), QString::fromStdString(report));
}

// ---- The speed modes ----

void StartupTasks::_on_speed_change(const QString& text) {
  _apply_speed_mode(text == QStringLiteral("轻量") ? QStringLiteral("light") : QStringLiteral("full"));
}

void StartupTasks::_apply_speed_mode(std::optional<QString> mode) {
  QString m = mode.value_or(app_.speed_mode);
  if (m != QLatin1String("full") && m != QLatin1String("light")) m = QStringLiteral("full");
  app_.speed_mode = m;
  QString text;
  if (m == QLatin1String("light")) {
    set_clean_cache_limit(0);
    text = LIGHT_TEXT;
    _ensure_gram_index();
  } else {
    set_clean_cache_limit(std::nullopt);
    text = FULL_TEXT;
  }
  _show_cache_wait();
  _start_prewarm();
  app_.set_status(QStringLiteral("已切换为") + text +
                  (library_empty() ? QString() : QStringLiteral("，正在后台重建缓存…")));
  app_._save_font_config(QStringLiteral("速度模式"));  // a failure leaves the mode in force for this run
}

}  // namespace quillora::app
