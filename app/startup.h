// What the program settles before its window exists: where the library
// lives, where and how large the window opens, and how a start that cannot
// go on ends.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include <QRect>
#include <QString>

namespace quillora::app {

// The data directory and the two files in it. Fixed once at start; every
// workflow opens the library through db_path.
struct AppPaths {
  QString data_dir;     // DATA_DIR
  QString db_path;      // DB_PATH: data_dir joined with "library.db"
  QString config_path;  // CONFIG_PATH: data_dir joined with "config.json"
  // The program's folder when it took no new file and the library went to
  // the home folder instead ("" when the library is where it was looked for).
  QString read_only_dir = QString();

  static AppPaths in(const QString& data_dir);
};

// The lock file a window holds in its data directory while it runs, so that
// a second window cannot overwrite its settings (quillora-cli takes none).
QString lock_file_path(const QString& data_dir);

// The data directory: candidate_dir when it accepts a new file (probed by
// creating and removing ".write_test" there), otherwise "Quillora" in
// home_dir, created with its missing parents. Throws std::runtime_error when
// that folder cannot be created: the program cannot start without it.
QString choose_data_dir(const QString& candidate_dir, const QString& home_dir);

// choose_data_dir for the running program: the executable's own folder (a
// portable install), else the user's home. Needs the QApplication.
QString get_app_data_dir();

// Qt's own Chinese texts (qtbase_zh_CN.qm), which give the standard
// buttons of message boxes and file dialogs their Chinese names: the file
// in "translations" beside the program (the Windows package ships it
// there), else in `qt_dir` (Qt's own translations folder). Empty when
// neither holds it.
QString qt_translations_file(const QString& program_dir, const QString& qt_dir);

// Loads that file for the running program with a translator the
// application keeps. False when there is none or it cannot be read: the
// buttons then keep Qt's English names.
bool install_qt_translations();

// The paths of the library chosen as choose_data_dir chooses, with
// read_only_dir set when candidate_dir was passed over.
AppPaths choose_app_paths(const QString& candidate_dir, const QString& home_dir);

// Size, place and minimum size of the main window, in pixels.
struct WindowGeometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool operator==(const WindowGeometry&) const = default;
};

// The main window's geometry on a screen screen_width pixels wide whose work
// area (the part the task bar leaves free) is work_area, at display scale
// `scale`: about 85 % of the screen, within 1000 x 640 and 1500 x 900 times
// the scale, never wider than the work area nor taller than it less 40 x
// scale, and centred on the work area. A window taller than the work area
// starts above it by half the excess.
WindowGeometry window_geometry(int screen_width, const QRect& work_area, double scale);

// Thrown by the window's constructor when the program must end before its
// event loop runs (the library database cannot be opened). The user has been
// told already; main() returns exit_code.
class StartupAborted : public std::runtime_error {
 public:
  explicit StartupAborted(int exit_code)
      : std::runtime_error("start-up aborted"), exit_code_(exit_code) {}
  int exit_code() const { return exit_code_; }

 private:
  int exit_code_;
};

// The type and message of an exception, for the traces written to standard
// output and standard error.
std::string error_trace(const std::exception& e);

}  // namespace quillora::app
