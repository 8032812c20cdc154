// The content search panel above the results list: the query box with its
// history, the scope, the choice between a phrase and a proximity search
// with its order and window size, and the search button; the checks before
// a search, the waiting notice with its running time, the worker that
// searches on its own thread, and what the window does with its answer.
#pragma once

#include <cstdint>

#include <QGroupBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "widgets/floating_notice.h"
#include "messages.h"

class QButtonGroup;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace quillora::app {

class ReaderApp;
class ScopeChooser;

class SearchPanel : public QGroupBox {
  Q_OBJECT

 public:
  explicit SearchPanel(ReaderApp& app, QWidget* parent = nullptr);

  // "phrase" or "unordered".
  QString mode() const;
  // Enables the order box and the window size box for a proximity search
  // only; the size keeps its value while disabled.
  void _on_mode_change();

  // ---- Commands ----
  void on_search_content();
  void on_choose_scope();
  // The scope chooser over the library's folders, not yet shown.
  ScopeChooser* _scope_chooser();
  void _record_search_history(const QString& q);
  // The queries searched, most recent first (config.json's search_history).
  const QStringList& history() const { return history_; }
  // Replaces the history in memory and in the query box's list;
  // config.json is written at the next change.
  void set_history(QStringList history);

  // ---- The waiting notice ----
  void _show_search_wait();
  void _update_wait_timer();
  // Shows the summary of a search whose results the list shows, then
  // closes by itself.
  void _finish_search_wait(const QString& q, double elapsed, int64_t n_books, int64_t total);
  void _close_search_wait();
  FloatingNotice* wait_win() const { return _wait_win; }

  // The worker, on its own thread with its own connection and map.
  static void _search_content_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                     const std::string& query, const std::string& mode, const std::string& folder,
                                     int max_span, bool ordered);
  // The reactions to the searches' messages.
  void _handle_search_msg(const SearchDone& m);
  void _handle_search_msg(const SearchError& m);

  // The window size typed: an integer with optional white space and sign,
  // in any decimal digits; at least 1; 100 when it is not an integer; a
  // number beyond the range saturates.
  static int parse_window_size(const QString& text);
  // The scope now in force: "全库" or a folder path.
  QString scope() const;
  void set_scope(const QString& scope);

  QComboBox* ent_content_query = nullptr;
  QLabel* lbl_scope = nullptr;
  QPushButton* btn_scope = nullptr;
  QRadioButton* rad_phrase = nullptr;
  QRadioButton* rad_unordered = nullptr;
  QComboBox* cmb_order = nullptr;
  QSpinBox* spn_limit = nullptr;
  QPushButton* btn_search_content = nullptr;

  // A removal ended: a search running across it may hold hits of books it
  // removed.
  void note_removal_ended() { removal_ended_meanwhile_ = true; }

 signals:
  void search_requested();
  void choose_scope_requested();
  // A content search's answer, for the results list: the query, the hits,
  // their exact total, the seconds it took, and the mode it ran in.
  void results_arrived(const QString& q, const std::vector<SearchHit>& hits, qint64 total, double elapsed,
                       const QString& mode);
  // The answer shown may hold hits of books removed while it ran.
  void results_may_hold_removed_books();

 private:
  ReaderApp& app_;
  QButtonGroup* modes_ = nullptr;
  QPointer<FloatingNotice> _wait_win;
  double _wait_start = 0;  // wall-clock seconds
  bool _wait_done = false;
  QTimer wait_timer_;
  // The mode a running search was started in: its results are shown and
  // exported by it, whatever the radios say meanwhile.
  QString running_mode_;
  // Whether a removal ended since the running search began (RemovalFlow).
  bool removal_ended_meanwhile_ = false;
  QStringList history_;
};

}  // namespace quillora::app
