// The background tasks that start with the window and with every switch of
// the speed mode, and what the window shows of them: the completion of
// missing cleaned-text records (libraries from earlier versions), the
// cache-wait notice with the prewarm of the clean cache, and in the light
// mode the bigram index. Also the switch between the modes.
//
//   mode   combo box  clean-cache limit   status on switching
//   full   "全速"      none (all texts)    "全速模式（缓存全部书，…）"
//   light  "轻量"      0 (nothing held)    "轻量模式（零内存缓存；…）"
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "background_work.h"
#include "widgets/floating_notice.h"
#include "messages.h"

class QLabel;

namespace quillora::app {

class ReaderApp;

class StartupTasks : public QObject {
  Q_OBJECT

 public:
  // Above this many cleaned-text records a 32-bit process builds no
  // bigram index.
  static constexpr int64_t GRAMS_32BIT_MAX_RECORDS = 3000;
  // How long "数据缓存就绪 ✓" stays.
  static constexpr int CACHE_READY_SHOWN_MS = 1500;

  explicit StartupTasks(ReaderApp& app);

  // Starts the background check for missing cleaned texts (needs cmap).
  void _ensure_clean_cache();
  static void _clean_cache_check_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                        const BackgroundWork::Token& token);
  static void _clean_cache_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                  const BackgroundWork::Token& token);

  void _show_cache_wait();
  void _finish_cache_wait();
  void _close_cache_wait();
  FloatingNotice* cache_win() const { return _cache_win; }

  void _start_prewarm();
  // Starts a bigram build when the index is not ready; one at a time.
  void _ensure_gram_index();
  bool gram_building() const;
  // True while the start-up completion of cleaned texts writes.
  bool clean_cache_building() const;

  // Runs SQLite's quick check of library.db in the background (at start,
  // and again when a statement has met a damaged page since the last
  // check); a damaged library is reported once, in a box that says what is
  // damaged and what helps.
  void _check_library();
  // Called by every drain: checks the library when damage was met.
  void _watch_damage();
  bool library_checking() const;

  void _on_speed_change(const QString& text);
  // nullopt re-applies the current mode.
  void _apply_speed_mode(std::optional<QString> mode);

  // The library tree was read and holds `books` books.
  void note_library_size(int64_t books) { books_ = books; }
  // True while the library is known to hold no book.
  bool library_empty() const { return books_ && *books_ == 0; }

  // ---- Reactions ----
  void react_prewarm_done(const PrewarmDone& m);
  void react_clean_cache_start(const CleanCacheStart& m);
  void react_clean_cache_progress(const CleanCacheProgress& m);
  void react_clean_cache_done(const CleanCacheDone& m);
  void react_clean_cache_error(const CleanCacheError& m);
  void react_gram_progress(const GramProgress& m);
  void react_gram_done(const GramDone& m);
  void react_gram_error(const GramError& m);
  void react_library_checked(const LibraryChecked& m);

 private:
  ReaderApp& app_;
  QPointer<FloatingNotice> _cache_win;
  bool damage_reported_ = false;
  uint64_t damage_checked_ = 0;  // damage_seen() when the last check started
  std::optional<int64_t> books_;  // none until the library tree is first read
};

}  // namespace quillora::app
