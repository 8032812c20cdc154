// The content search panel above the results list: the query box with its
// history, the scope, the choice between a phrase and a proximity search
// with its order and window size, and the search button; the checks before
// a search, the waiting notice with its running time, the worker that
// searches on its own thread, and what the window does with its answer.
#pragma once

#include <cstdint>

#include <QGroupBox>
#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>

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
  void _handle_search_msg(const SearchBookDone& m);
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

 signals:
  void search_requested();
  void choose_scope_requested();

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
  // Removals ended before the running search began (RemovalFlow).
  int removals_at_start_ = 0;
};

}  // namespace quillora::app
