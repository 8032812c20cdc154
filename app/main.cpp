// Entry of the program: DPI awareness, the data directory, the window, and
// the event loop until the window is closed.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

#include <QApplication>
#include <QDir>

#include "platform.h"
#include "reader_app.h"
#include "startup.h"

int main(int argc, char** argv) {
  using namespace quillora::app;

  // Before any window exists, or the system would stretch our bitmaps.
  platform::enable_dpi_awareness();
  QApplication app(argc, argv);
  install_qt_translations();  // without them the dialogs' buttons read in English

  try {
    const AppPaths paths = choose_app_paths(QCoreApplication::applicationDirPath(), QDir::homePath());
    ReaderApp window(paths);
    window.show();
    const int status = app.exec();
    // Closing the window ends the process at once: background jobs are
    // abandoned where they are (what they committed is in the database), and
    // nothing waits for them or is written at exit.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(status);
  } catch (const StartupAborted& e) {
    return e.exit_code();
  } catch (const std::exception& e) {
    std::cerr << error_trace(e) << std::endl;
    return 1;
  }
}
