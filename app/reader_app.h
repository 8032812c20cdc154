// ReaderApp, the main window: the one top-level window whose closing ends
// the program, and the one place that wires the panels together.
//
// ReaderApp owns the frame (toolbar, progress area, panes, status bar), the
// state that several panels share (the variant map, the speed mode, the
// jobs that run and keep each other apart), config.json (read at start,
// written whole from the panels' parts after every change) and the
// dispatcher that routes each message of the workers to the panel that
// reacts. Each panel is a class of its own that owns its widgets, its
// workflows and the state only it uses; panels never call each other, they
// send Qt signals that _connect_panels() joins to the slots of the others:
//
//   LibraryPanel     panels/library_panel.cpp  the library tree and its folders
//   BookSearchTab    panels/book_search.cpp    the tab 搜书: the title search and its table
//   SearchPanel      panels/search_panel.cpp   the content search, its history and answer
//   ScopeChooser     panels/scope_chooser.cpp  the content search's scope
//   ResultsList      panels/results_list.cpp   the search shown: hits held, rows, cursor
//   ReadingPane      panels/reading_pane.cpp   the reading bar and the book shown
//   ReadingFont      panels/reading_font.cpp   the reading font's chosen family and size
//   ReadingMenu      panels/reading_menu.cpp   the reading context menu, the bookmarks
//   FirstStartGuide  panels/first_start.cpp    what the window says before it is of use
//   ImportFlow       flows/import_flow.cpp     the variant map and the imports
//   StartupTasks     flows/startup_tasks.cpp   start-up tasks and the speed modes
//   RemovalFlow      flows/removal.cpp         removing books, rebuilding them all
//
// and ReaderApp's own methods are spread over:
//
//   reader_app.cpp             construction, the panels' wiring, start-up and closing
//   settings.cpp               config.json
//   message_loop.cpp           the drain of msg_q, the dispatcher, status and progress
//   main_frame.cpp             toolbar, progress area, panes, status bar; pane rules
//   panels/book_search.cpp     the export of a book
//   flows/results_export.cpp   the export of a search's results
//   help/help_window.cpp       the help document and its window
//
// Threads: every member is owned by the UI thread, except msg_q, which
// worker threads post to. Commands of the user begin with on_, internal
// methods with an underscore. A command or reaction never lets an
// exception leave it: a Qt slot that throws ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QMainWindow>
#include <QString>
#include <QTimer>

#include "background_work.h"
#include "dialog_seam.h"
#include "job_state.h"
#include "messages.h"
#include "quillora/charmap.h"
#include "settings.h"
#include "startup.h"

class QComboBox;
class QLabel;
class QLockFile;
class QProgressBar;
class QPushButton;
class QTabWidget;

namespace quillora::app {

class BookSearchTab;
class FirstStartGuide;
class ImportFlow;
class LibraryPanel;
class LinkLabel;
class ReadingPane;
class RemovalFlow;
class ResultsList;
class SearchPanel;
class StartupTasks;
class WeightedSplitter;

class ReaderApp : public QMainWindow {
  Q_OBJECT

 public:
  // Creates the window for the library in paths.data_dir and runs the
  // start-up sequence. Throws StartupAborted when the library database
  // cannot be opened, after telling the user through dialogs.
  explicit ReaderApp(AppPaths paths, std::shared_ptr<DialogSeam> dialogs = std::make_shared<QtDialogs>(),
                     QWidget* parent = nullptr);
  ~ReaderApp() override;

  const AppPaths& paths() const { return paths_; }
  std::string db_path() const { return paths_.db_path.toStdString(); }
  // The seam every box and file dialog of the window goes through.
  DialogSeam& dialogs();
  // The window's background jobs and the gate of the long writers.
  BackgroundWork& work() { return work_; }

  // Runs a command or reaction of the user's: an error it lets rise is
  // shown in the status bar and the window stays usable.
  void guarded(const char* what, const std::function<void()>& body);

  // ---- Start-up, data directory and settings ----
  void _init_conn();
  // Reads config.json; a damaged one is kept aside and leaves a notice for
  // the status bar (settings_notice()).
  void _load_font_config();
  // Writes config.json. On a failure, says in the status bar, and in a box
  // unless the same failure was told just before, that `what` (e.g. "书签")
  // was not saved and why; false then.
  bool _save_font_config(const QString& what);
  // The status bar's notice of a damaged config.json: shown at start and
  // once more when the start-up's status texts have passed, then dropped.
  void _repeat_settings_notice();
  // config.json as it was read at start: each panel takes its part from it
  // as it is built (the chosen font, the search history, the bookmarks).
  const Settings& loaded_settings() const { return loaded_settings_; }

  // ---- Messages, status and progress ----
  void _poll();
  void _handle_msg(const Message& m);
  void set_status(const QString& text);
  void _show_progress(const QString& label);
  // pct in percent; clamped to 0..100, and 0 when it is not a number.
  void _set_progress(double pct);
  void _hide_progress();
  // Progress of a job counted in books: the bar at done / total (100 % when
  // total is 0) and the status from `pattern`, whose %1 is the percentage
  // rounded half to even and %2 and %3 are done and total in digit groups.
  void _show_count_progress(int64_t done, int64_t total, const QString& pattern);
  // For tests: replaces the reaction that messages of type M reach.
  template <class M>
  void TEST_set_reaction(Reactions::For<M> react) {
    reactions_.set<M>(std::move(react));
  }

  // ---- Frame ----
  void _build_ui();
  void _set_library_width_to(int screen_x);
  void _align_library_width();
  void _calibrate_pane_ratio();
  void _on_root_configure();
  void _on_tab_change();
  void _open_site();
  // The buttons that start an import or the rebuild are enabled only while
  // neither an import nor a removal runs, so that no second folder dialog
  // opens under a running job. Called whenever either begins or ends.
  void _update_job_controls();

  // ---- Commands of the toolbar ----
  void on_export_results();
  void on_export_current_book();
  // Exports one book as a text file the user names. found_as: the name a
  // title-table row found the book under; another book now under that id
  // is not exported.
  void _export_book(int64_t fid, const std::optional<std::string>& found_as = std::nullopt);
  void show_help();
  // The help document's text: 说明.html from the data directory or beside
  // the program, else the built-in one.
  QString _load_help_html();
  // "移除所选" and the library tree's Delete key: the books selected in the
  // tree, when the tab "书库" is in front.
  void on_remove_book();

  // ---- State, in the order construction sets it ----
  double _dpi_scale = 1.0;  // the screen's pixels per inch / 96
  // Shared with the workers, which may outlive the window by a moment.
  std::shared_ptr<MsgQueue> msg_q = std::make_shared<MsgQueue>();
  std::shared_ptr<const CharMap> cmap;  // none until a variant map is loaded
  JobState jobs;  // which jobs run; what a command meets meanwhile
  bool _ratio_calibrated = false;
  // config.json's speed_mode; its other settings belong to the panels.
  QString speed_mode = QStringLiteral("full");

  // ---- Panels ----
  LibraryPanel* library_panel = nullptr;
  ImportFlow* imports = nullptr;
  StartupTasks* tasks = nullptr;
  ReadingPane* reading = nullptr;
  RemovalFlow* removals = nullptr;
  FirstStartGuide* first_start = nullptr;  // what the window says before it is of use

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

  // The places of the panels, and the panels built in the frame.
  QWidget* library_tab = nullptr;
  QWidget* book_search_tab = nullptr;
  SearchPanel* search_panel = nullptr;
  BookSearchTab* book_search = nullptr;  // inside book_search_tab
  ResultsList* results = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Joins the panels' signals to the slots of the others: the one place
  // where panels meet. Runs once, when every panel is built.
  void _connect_panels();

  // Reactions to the messages of the workers (see _handle_msg).
  void _install_reactions();

  QWidget* _build_toolbar();
  QWidget* _build_progress_area();
  void _apply_tree_row_height();

  // Takes the data directory's lock file; refuses the start, telling the
  // user, when another window holds it.
  void _lock_data_dir();
  // When the program's folder took no new file: the status (and, if a
  // library lies there, a box) says where the library is and why.
  void _tell_where_the_library_is();
  // Stops the jobs, closes the window's connections and lets go of the data
  // directory; once.
  void _shut_down();
  // How long closing waits for the jobs to stop.
  static constexpr std::chrono::milliseconds SHUTDOWN_PATIENCE{5000};

  AppPaths paths_;
  std::shared_ptr<DialogSeam> dialogs_;
  Settings loaded_settings_;    // config.json as read at start
  std::unique_ptr<QLockFile> lock_;  // held while the window runs
  QString settings_notice_;     // of a damaged config.json, until shown twice
  QString last_save_failure_;   // what and why of the last failed save; "" after a success
  BackgroundWork work_;
  bool closed_ = false;
  Reactions reactions_;
  QTimer poll_timer_;
  bool draining_ = false;
  bool calibration_pending_ = false;
};

}  // namespace quillora::app
