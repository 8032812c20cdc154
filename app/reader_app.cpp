#include "reader_app.h"

#include <cmath>
#include <iostream>

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QLabel>
#include <QComboBox>
#include <QLockFile>
#include <QScreen>
#include <QThread>

#include "app_constants.h"
#include "flows/import_flow.h"
#include "panels/library_panel.h"
#include "widgets/menu_key.h"
#include "platform.h"
#include "flows/removal.h"
#include "panels/book_search.h"
#include "panels/first_start.h"
#include "panels/reading_font.h"
#include "panels/reading_pane.h"
#include "panels/results_list.h"
#include "panels/search_panel.h"
#include "flows/startup_tasks.h"
#include "quillora/engine.h"
#include "widgets/weighted_splitter.h"

namespace quillora::app {

namespace {

// The screen's logical pixels per inch over 96, or 1 when the screen cannot
// say. Qt already scales a high-DPI screen into logical pixels, so this is
// 1.0 on most systems; it grows only where the user asked for larger text.
double dpi_scale_of(const QScreen* screen) {
  if (screen == nullptr) return 1.0;
  const double dpi = screen->logicalDotsPerInch();
  if (!std::isfinite(dpi) || dpi <= 0) return 1.0;
  return dpi / 96.0;
}

}  // namespace

ReaderApp::ReaderApp(AppPaths paths, std::shared_ptr<DialogSeam> dialogs, QWidget* parent)
    : QMainWindow(parent), paths_(std::move(paths)), dialogs_(std::move(dialogs)) {
  if (!dialogs_) dialogs_ = std::make_shared<QtDialogs>();

  setWindowTitle(QString::fromUtf8(APP_TITLE));

  const QScreen* scr = screen();
  _dpi_scale = dpi_scale_of(scr);
  // Sizes given in points need no factor of ours: Qt draws them at the
  // screen's logical DPI.

  const int screen_width = scr != nullptr ? scr->geometry().width() : 0;
  const QRect work = platform::work_area(scr).value_or(scr != nullptr ? scr->virtualGeometry() : QRect());
  const WindowGeometry g = window_geometry(screen_width, work, _dpi_scale);
  // resize() sets the inner size and move() the outer corner, so the frame
  // is not counted in the size yet placed with the window.
  resize(g.width, g.height);
  move(g.x, g.y);
  setMinimumSize(g.min_width, g.min_height);

  // The state members have their initial values from their declarations.

  _lock_data_dir();
  _load_font_config();
  if (speed_mode != QLatin1String("full") && speed_mode != QLatin1String("light")) {
    speed_mode = QStringLiteral("full");  // kept in memory only until a setting changes
  }
  if (speed_mode == QLatin1String("light")) {
    set_clean_cache_limit(0);
  } else {
    set_clean_cache_limit(std::nullopt);
  }

  _init_conn();
  imports = new ImportFlow(*this);
  tasks = new StartupTasks(*this);
  removals = new RemovalFlow(*this);
  _install_reactions();
  _build_ui();
  _connect_panels();

  reading->reading_font()->_update_font_label();
  guarded("字组映射", [&] { imports->_load_norm_state(); });
  guarded("书库", [&] { library_panel->refresh_books(); });
  if (!settings_notice_.isEmpty()) set_status(settings_notice_);
  _tell_where_the_library_is();
  tasks->_ensure_clean_cache();
  tasks->_show_cache_wait();
  tasks->_start_prewarm();
  if (speed_mode == QLatin1String("light")) guarded("轻量索引", [&] { tasks->_ensure_gram_index(); });
  // Behind the window, which does not wait for it.
  tasks->_check_library();

  QTimer::singleShot(100, this, &ReaderApp::_align_library_width);
  QTimer::singleShot(150, this, &ReaderApp::_calibrate_pane_ratio);
  // Qt has no single event for "this window or anything in it was mapped,
  // moved or resized"; the window and its two splits see every change that
  // matters to the calibration.
  installEventFilter(this);
  new ShiftF10Menus(this);
  paned->installEventFilter(this);
  right_paned->installEventFilter(this);

  poll_timer_.setSingleShot(true);
  connect(&poll_timer_, &QTimer::timeout, this, &ReaderApp::_poll);
  poll_timer_.start(100);
}

ReaderApp::~ReaderApp() { _shut_down(); }

void ReaderApp::_connect_panels() {
  // The library tree.
  connect(library_panel, &LibraryPanel::refreshed, this, [this](qint64 books) {
    first_start->update_library(books);
    tasks->note_library_size(books);
  });
  connect(library_panel, &LibraryPanel::book_activated, this,
          [this](qint64 fid) { guarded("打开书籍", [&] { reading->open_selected_book(fid); }); });
  connect(library_panel, &LibraryPanel::remove_requested, this, [this] { guarded("移除", [&] { on_remove_book(); }); });
  connect(library_panel, &LibraryPanel::export_requested, this,
          [this] { guarded("导出", [&] { on_export_current_book(); }); });
  connect(library_panel, &LibraryPanel::import_files_to, this,
          [this](const QString& folder) { guarded("导入", [&] { imports->_import_files_to(folder); }); });
  connect(library_panel, &LibraryPanel::import_folder_to, this,
          [this](const QString& folder) { guarded("导入", [&] { imports->_import_folder_to(folder); }); });

  // The title search's table.
  connect(book_search, &BookSearchTab::results_shown, this, [this] { left_notebook->setCurrentIndex(1); });
  connect(book_search, &BookSearchTab::book_activated, reading, &ReadingPane::open_selected_book);
  connect(book_search, &BookSearchTab::export_requested, this, &ReaderApp::on_export_current_book);

  // The content search, its results and the reading pane.
  connect(search_panel, &SearchPanel::search_requested, this,
          [this] { guarded("检索", [&] { search_panel->on_search_content(); }); });
  connect(search_panel, &SearchPanel::choose_scope_requested, this,
          [this] { guarded("选范围", [&] { search_panel->on_choose_scope(); }); });
  connect(search_panel, &SearchPanel::results_arrived, results, &ResultsList::_show_content_results);
  connect(search_panel, &SearchPanel::results_may_hold_removed_books, removals, &RemovalFlow::forget_removed_books);
  connect(results, &ResultsList::search_shown, search_panel, &SearchPanel::_finish_search_wait);
  connect(results, &ResultsList::rows_replaced, reading, &ReadingPane::forget_hit);
  connect(results, &ResultsList::hit_requested, reading, &ReadingPane::show_hit);
  connect(reading, &ReadingPane::step_requested, results, &ResultsList::step_hit);

  // The first start's buttons.
  connect(first_start, &FirstStartGuide::builtin_table_requested, imports, &ImportFlow::on_use_builtin_table);
  connect(first_start, &FirstStartGuide::choose_table_requested, imports, &ImportFlow::on_build_norm);
  connect(first_start, &FirstStartGuide::import_folder_requested, imports, &ImportFlow::on_import_folder);
  connect(first_start, &FirstStartGuide::import_files_requested, imports, &ImportFlow::on_import_files);
  connect(first_start, &FirstStartGuide::books_arrived, this,
          [this] { search_panel->ent_content_query->setFocus(Qt::OtherFocusReason); });

  // Imports and the variant map.
  connect(imports, &ImportFlow::library_changed, library_panel, &LibraryPanel::refresh_books);
  connect(imports, &ImportFlow::library_emptied, reading, &ReadingPane::clear);
  connect(imports, &ImportFlow::import_ended, this, [this] {
    tasks->_show_cache_wait();
    tasks->_start_prewarm();
  });
  connect(imports, &ImportFlow::map_label_changed, lbl_norm, &QLabel::setText);
  connect(imports, &ImportFlow::map_changed, first_start, &FirstStartGuide::update_map);

  // Removals. A search learns of a removal's end before the library tree
  // is read again, which may fail.
  connect(removals, &RemovalFlow::books_removed, reading, &ReadingPane::close_books);
  connect(removals, &RemovalFlow::removal_failed, reading, &ReadingPane::close_if_gone);
  connect(removals, &RemovalFlow::removal_ended, search_panel, &SearchPanel::note_removal_ended);
  connect(removals, &RemovalFlow::removal_ended, library_panel, &LibraryPanel::refresh_books);
  connect(removals, &RemovalFlow::books_gone, results, &ResultsList::drop_books);
  connect(removals, &RemovalFlow::books_gone, book_search, &BookSearchTab::drop_books);
  connect(removals, &RemovalFlow::rebuild_requested, imports,
          [this](const std::vector<ImportItem>& items) { imports->start_import(items, true); });
}

void ReaderApp::on_remove_book() {
  removals->on_remove_book(left_notebook->currentWidget() == library_tab,
                           [this] { return library_panel->selected_book_ids(); });
}

void ReaderApp::closeEvent(QCloseEvent* event) {
  _shut_down();
  QMainWindow::closeEvent(event);
}

void ReaderApp::_shut_down() {
  if (closed_) return;
  closed_ = true;
  poll_timer_.stop();
  if (tasks != nullptr) tasks->_close_cache_wait();
  // The jobs stop at their next step (an import after the book it writes)
  // and close their connections; committed books stay. Then the window's
  // own connection closes, and with the last one the database folds its
  // write-ahead log back in, so a clean exit leaves library.db whole and
  // alone.
  work_.stop_and_wait(SHUTDOWN_PATIENCE);
  // The search's helper threads outlive the window's jobs and keep their
  // connections between searches; they close theirs first.
  close_search_helper_conns(static_cast<int>(SHUTDOWN_PATIENCE.count()));
  try {
    close_thread_conn(db_path());
  } catch (const std::exception& e) {
    std::cerr << "关闭数据库时出错: " << e.what() << std::endl;
  }
  if (lock_) lock_->unlock();
}

void ReaderApp::_lock_data_dir() {
  lock_ = std::make_unique<QLockFile>(lock_file_path(paths_.data_dir));
  // Stale only when its process is gone: a crash never blocks the next
  // start, and a window that runs for days keeps its lock.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) return;
  if (lock_->error() != QLockFile::LockFailedError) {
    // A folder that takes no lock file takes no config.json either, so no
    // window can overwrite another's settings there.
    lock_.reset();
    return;
  }
  lock_.reset();
  dialogs().message(this, DialogSeam::Level::Error, QStringLiteral("数据目录正在使用"),
                    QStringLiteral("另一个 Quillora 窗口正在使用数据目录：\n%1\n\n"
                                   "同一数据目录只能由一个窗口打开，以免两个窗口互相覆盖设置（书签、检索历史等）。"
                                   "请切换到已打开的窗口。")
                        .arg(paths_.data_dir));
  // Nothing of the window has started yet: no job, no connection to close.
  throw StartupAborted(1);
}

void ReaderApp::guarded(const char* what, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    std::cerr << what << " 出错:\n" << error_trace(e) << std::endl;
    if (status != nullptr) set_status(QStringLiteral("%1出错：%2").arg(QString::fromUtf8(what), QString::fromUtf8(e.what())));
  } catch (...) {
    std::cerr << what << " 出错: 未知异常" << std::endl;
    if (status != nullptr) set_status(QStringLiteral("%1出错").arg(QString::fromUtf8(what)));
  }
}



void ReaderApp::_tell_where_the_library_is() {
  if (paths_.read_only_dir.isEmpty()) return;
  const QString moved = QStringLiteral("程序目录只读，书库改在 %1").arg(paths_.data_dir);
  set_status(moved);
  // A library left in the read-only folder is not lost, only not opened:
  // the user is told where it is and what to do.
  const QString left = QDir(paths_.read_only_dir).filePath(QStringLiteral("library.db"));
  if (!QFileInfo::exists(left)) return;
  dialogs().message(this, DialogSeam::Level::Warning, QStringLiteral("书库位置"),
                    moved + QStringLiteral("。\n\n程序目录中的书库（%1）无法写入，这次没有打开它。"
                                           "请把程序文件夹复制到可以写入的位置（或取消其只读属性）后再启动。")
                                .arg(QDir::toNativeSeparators(left)));
}

DialogSeam& ReaderApp::dialogs() {
  Q_ASSERT_X(QThread::currentThread() == thread(), "ReaderApp::dialogs", "dialogs are shown on the UI thread only");
  return *dialogs_;
}

void ReaderApp::_init_conn() {
  const std::string db_path = paths_.db_path.toStdString();
  try {
    // The connection stays cached for this thread and serves every read the
    // window makes.
    get_conn(db_path);
    std::cout << "数据库连接成功: " << db_path << std::endl;
  } catch (const std::exception& e) {
    std::cout << "数据库初始化失败:\n" << error_trace(e) << std::endl;
    dialogs().message(this, DialogSeam::Level::Error, QStringLiteral("数据库错误"),
                      QStringLiteral("无法打开书库数据库：%1\n\n数据库路径: %2\n"
                                     "请检查该路径是否有写入权限，或尝试以管理员身份运行。")
                          .arg(QString::fromUtf8(e.what()), paths_.db_path));
    close();
    throw StartupAborted(1);
  }
}

bool ReaderApp::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Resize:
    case QEvent::Move:
    case QEvent::Show:
      _on_root_configure();
      break;
    default:
      break;
  }
  return QMainWindow::eventFilter(watched, event);
}

}  // namespace quillora::app
