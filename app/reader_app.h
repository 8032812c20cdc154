// ReaderApp, the main window: the one top-level window whose closing ends
// the program.
//
// The class is the window's only wiring point. Its methods are spread over
// one source per area:
//
//   reader_app.cpp     construction and start-up, the UI thread's connection
//   settings.cpp       config.json
//   message_loop.cpp   the drain of msg_q, the dispatcher, status and progress
//   main_frame.cpp     toolbar, progress area, panes, status bar; pane rules
//   startup_tasks.cpp  background tasks of start-up and the speed modes
//   library_panel.cpp  library tree, book search, import, variant map, removal
//   search_panel.cpp   content search, results list, export of results
//   reading_pane.cpp   reading pane, reading font, bookmarks
//   help_window.cpp    the help window
//
// Threads: every member is owned by the UI thread, except msg_q, which
// worker threads post to. Commands of the user begin with on_, internal
// methods with an underscore.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "dialog_seam.h"
#include "messages.h"
#include "quillora/charmap.h"
#include "quillora/search.h"
#include "settings.h"
#include "startup.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidgetItem;

namespace quillora::app {

class LinkLabel;
class WeightedSplitter;

// What a row of the results list opens: the book, the hit's line and spans.
struct ResultRow {
  int64_t fid = 0;
  int64_t line = 0;
  std::vector<Span> spans;
};

class ReaderApp : public QMainWindow {
  Q_OBJECT

 public:
  using Reaction = std::function<void(const Message&)>;

  // Creates the window for the library in paths.data_dir and runs the
  // start-up sequence. Throws StartupAborted when the library database
  // cannot be opened, after telling the user through dialogs.
  explicit ReaderApp(AppPaths paths, std::shared_ptr<DialogSeam> dialogs = std::make_shared<QtDialogs>(),
                     QWidget* parent = nullptr);
  ~ReaderApp() override;

  const AppPaths& paths() const { return paths_; }
  // The seam every box and file dialog of the window goes through.
  DialogSeam& dialogs();

  // ---- Start-up, data directory and settings ----
  void _init_conn();
  void _load_font_config();
  void _save_font_config();

  // ---- Messages, status and progress ----
  void _poll();
  void _handle_msg(const Message& m);
  void set_status(const QString& text);
  void _show_progress(const QString& label);
  // value in percent; clamped to 0..100, anything that is not a number is 0.
  void _set_progress(const Value& value);
  void _hide_progress();
  // For tests: replaces the reaction that messages of `kind` reach; "search_"
  // names the reaction of every other kind that begins with it. False when
  // the dispatcher has no such kind.
  bool TEST_set_reaction(std::string_view kind, Reaction react);

  // ---- Frame ----
  void _build_ui();
  void _enable_mousewheel(QTreeView* tree);
  void _set_library_width_to(int screen_x);
  void _align_library_width();
  void _calibrate_pane_ratio();
  void _on_root_configure();
  void _on_tab_change();
  void _open_site();

  // ---- Commands of the toolbar ----
  void on_import_files();
  void on_import_folder();
  void on_remove_book();
  void on_build_norm();
  void on_rebuild_all();
  void on_export_results();
  void on_export_current_book();
  void show_help();
  void _on_speed_change(const QString& text);

  // ---- State, in the order construction sets it ----
  double _dpi_scale = 1.0;  // the screen's pixels per inch / 96
  MsgQueue msg_q;
  std::shared_ptr<const CharMap> cmap;  // none until a variant map is loaded
  std::optional<int64_t> current_fid;   // the book in the reading pane
  std::map<int, ResultRow> result_rows;                 // results list row -> hit
  QHash<const QTreeWidgetItem*, BookRow> book_result_rows;  // book-search item -> book
  std::vector<SearchHit> all_search_results;
  int64_t all_search_total = 0;
  bool importing = false;
  bool searching = false;
  bool _compacting = false;
  std::optional<int> _res_cursor;
  std::optional<QString> selected_font_family;
  QString last_query;
  QString last_mode;
  bool _ratio_calibrated = false;
  std::optional<QSet<QString>> _font_families_cache;

  // Settings (config.json).
  QString speed_mode = QStringLiteral("full");
  QStringList search_history;
  QList<Bookmark> bookmarks;

  // ---- Widgets of the frame ----
  QPushButton* btn_import_files = nullptr;
  QPushButton* btn_import_folder = nullptr;
  QPushButton* btn_remove = nullptr;
  QPushButton* btn_build_norm = nullptr;
  QPushButton* btn_rebuild_all = nullptr;
  QPushButton* btn_export_results = nullptr;
  QPushButton* btn_export_book = nullptr;
  QPushButton* btn_help = nullptr;
  QComboBox* cmb_speed = nullptr;  // "全速" or "轻量"
  QLabel* lbl_norm = nullptr;
  LinkLabel* link_site = nullptr;
  QWidget* progress_frame = nullptr;
  QLabel* progress_label = nullptr;
  QProgressBar* progress = nullptr;  // in hundredths of a percent, 0..10000
  QLabel* progress_pct = nullptr;
  WeightedSplitter* paned = nullptr;
  QTabWidget* left_notebook = nullptr;  // tab 0 "书库", tab 1 "搜书"
  WeightedSplitter* right_paned = nullptr;
  QLabel* status = nullptr;

  // The places of the panels, filled by their builders.
  QWidget* library_tab = nullptr;
  QWidget* book_search_tab = nullptr;
  QWidget* search_panel = nullptr;
  QWidget* results_list = nullptr;
  QWidget* reading_bar = nullptr;
  QPlainTextEdit* read_text = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Builders of the panels, each given its place in the frame.
  void _build_library_tab(QWidget* tab);
  void _build_book_search_tab(QWidget* tab);
  void _build_search_panel(QWidget* place);
  void _build_results_list(QWidget* place);
  void _build_reading_area(QWidget* bar, QPlainTextEdit* text);

  // Start-up steps that the panels and the background tasks own.
  void _update_font_label();
  void _load_norm_state();
  void refresh_books();
  void _ensure_clean_cache();
  void _show_cache_wait();
  void _start_prewarm();
  void _ensure_gram_index();

  // Reactions to the messages of the workers (see _handle_msg).
  void _install_reactions();
  void _react_import_phase(const Message& m);
  void _react_import_progress(const Message& m);
  void _react_gram_sync_start(const Message& m);
  void _react_gram_sync_progress(const Message& m);
  void _react_import_all_done(const Message& m);
  void _react_prewarm_done(const Message& m);
  void _react_norm_done(const Message& m);
  void _react_norm_error(const Message& m);
  void _react_clean_cache_start(const Message& m);
  void _react_clean_cache_progress(const Message& m);
  void _react_clean_cache_done(const Message& m);
  void _react_clean_cache_error(const Message& m);
  void _react_gram_progress(const Message& m);
  void _react_gram_done(const Message& m);
  void _react_gram_error(const Message& m);
  void _react_remove_progress(const Message& m);
  void _react_remove_phase(const Message& m);
  void _react_remove_done(const Message& m);
  void _react_remove_done_light(const Message& m);
  void _react_remove_error(const Message& m);
  void _handle_search_msg(const Message& m);

  QWidget* _build_toolbar();
  QWidget* _build_progress_area();
  void _apply_tree_row_height();

  AppPaths paths_;
  std::shared_ptr<DialogSeam> dialogs_;
  std::vector<std::pair<std::string, Reaction>> reactions_;  // in the order they are tested
  Reaction search_reaction_;  // other kinds that begin with "search_"
  QTimer poll_timer_;
  bool draining_ = false;
  bool calibration_pending_ = false;
};

}  // namespace quillora::app
