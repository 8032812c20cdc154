// ReaderApp, the main window: the one top-level window whose closing ends
// the program, and the one place that wires the panels together.
//
// ReaderApp owns the frame (toolbar, progress area, panes, status bar), the
// state that several panels share (the variant map, the speed mode, the
// jobs that run and keep each other apart, the book in the reading pane) and
// the dispatcher that routes each message of the workers to the panel that
// reacts. Each panel is a class of its own that owns its widgets and its
// workflows:
//
//   LibraryPanel     library_panel.cpp   the library tree and its folders
//   BookSearchTab    book_search.cpp     the tab 搜书: the title search, its table
//   ImportFlow       import_flow.cpp     the variant map and the imports
//   StartupTasks     startup_tasks.cpp   start-up tasks and the speed modes
//   RemovalFlow      removal.cpp         removing books, rebuilding them all
//   SearchPanel      search_panel.cpp    the content search and its answer
//   ResultsList      results_list.cpp    the results of a content search
//   ReadingPane      reading_pane.cpp    the reading bar and the book's text
//   ReadingFont      reading_font.cpp    the reading font's family and size
//   ReadingMenu      reading_menu.cpp    the reading context menu, bookmarks
//   FirstStartGuide  first_start.cpp     what the window says before it is of use
//
// and ReaderApp's own methods are spread over:
//
//   reader_app.cpp     construction, start-up and closing
//   settings.cpp       config.json
//   message_loop.cpp   the drain of msg_q, the dispatcher, status and progress
//   main_frame.cpp     toolbar, progress area, panes, status bar; pane rules
//   book_search.cpp, results_export.cpp
//                      the exports of a book and of a search's results
//   help_window.cpp    the help document and its window
//   search_panel.cpp, results_list.cpp, reading_pane.cpp, removal.cpp
//                      the calls it hands on to those panels, and the
//                      builders of the results list and the reading area
//
// Threads: every member is owned by the UI thread, except msg_q, which
// worker threads post to. Commands of the user begin with on_, internal
// methods with an underscore. A command or reaction never lets an
// exception leave it: a Qt slot that throws ends the process.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include "background_work.h"
#include "dialog_seam.h"
#include "job_state.h"
#include "messages.h"
#include "quillora/charmap.h"
#include "quillora/search.h"
#include "settings.h"
#include "startup.h"

class QComboBox;
class QLabel;
class QLockFile;
class QProgressBar;
class QPushButton;
class QTabWidget;
class QTreeView;
class QTreeWidgetItem;

namespace quillora::app {

class BookSearchTab;
class FirstStartGuide;
class ImportFlow;
class LibraryPanel;
class LinkLabel;
class ReadingPane;
class ReadOnlyTextView;
class RemovalFlow;
class ResultsList;
class SearchPanel;
class StartupTasks;
class WeightedSplitter;

// What a row of the results list opens: the book, the hit's line and spans,
// and the book's name as the search found it. Ids of removed books are
// reused, so a row opens a book only while its id still carries that name.
struct ResultRow {
  int64_t fid = 0;
  int64_t line = 0;
  std::vector<Span> spans;
  std::string name;
};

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
  void _enable_mousewheel(QTreeView* tree);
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
  void on_remove_book();
  void on_rebuild_all();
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
  // Opens a book in the reading pane from the library tree (and the title
  // table), at its top.
  void open_book(int64_t fid);

  // ---- What the results list and the reading pane ask of each other ----
  // The reading pane: shows a book from its first line, clears the match
  // label.
  void load_book(int64_t fid);
  // The reading pane: marks the hit of results row `row` (its line and
  // spans), centres it, updates the match label. Opens the row's book
  // first when the pane shows another (or says in the status bar that the
  // book is no longer in the library): a results row needs no load_book
  // of its own.
  void _goto_line(int64_t line_no, int row);
  // The reading pane's buttons: the hit before (-1) or after (+1) the
  // results list's cursor.
  void _nav_match(int step);
  // The results list: moves its cursor to a row; scrolls a row into view.
  void _set_res_cursor(int row);
  void _res_see(int row);
  // Fills the results list from a finished search: q as typed (trimmed),
  // the hits held, their exact total, the seconds it took, and the mode
  // ("phrase" or "unordered") the search ran in.
  void _show_content_results(const QString& q, std::vector<SearchHit> rows, int64_t total, double elapsed,
                             const QString& mode);

  // ---- State, in the order construction sets it ----
  double _dpi_scale = 1.0;  // the screen's pixels per inch / 96
  // Shared with the workers, which may outlive the window by a moment.
  std::shared_ptr<MsgQueue> msg_q = std::make_shared<MsgQueue>();
  std::shared_ptr<const CharMap> cmap;  // none until a variant map is loaded
  std::optional<int64_t> current_fid;   // the book in the reading pane
  std::map<int, ResultRow> result_rows;                 // results list row -> hit
  QHash<const QTreeWidgetItem*, BookRow> book_result_rows;  // book-search item -> book
  std::vector<SearchHit> all_search_results;
  int64_t all_search_total = 0;
  JobState jobs;  // which jobs run; what a command meets meanwhile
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

  // The places of the panels, filled by their builders.
  QWidget* library_tab = nullptr;
  QWidget* book_search_tab = nullptr;
  SearchPanel* search_panel = nullptr;
  BookSearchTab* book_search = nullptr;  // inside book_search_tab
  ResultsList* results = nullptr;
  QWidget* results_list = nullptr;       // the results list's place: results
  QWidget* reading_bar = nullptr;        // the reading pane's
  ReadOnlyTextView* read_text = nullptr;  // the reading pane's

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  // Builders of the panels, each given its place in the frame.
  // Makes the results list (results, results_list).
  void _build_results_list();
  void _build_reading_area(QWidget* place);

  // A start-up step that the reading pane owns.
  void _update_font_label();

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
