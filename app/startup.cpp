/*
 * Turns a candidate folder and the home folder into the paths the program works with, computes the
 * window's rectangle from plain numbers, and loads Qt's Chinese texts. The rules sit in functions
 * that take folders and sizes as arguments; get_app_data_dir and install_qt_translations only feed
 * them the running application's own folder, so those two need the application object first.
 * choose_app_paths runs choose_data_dir and hands the result to AppPaths::in.
 */
#include "startup.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QTranslator>

#include "int_math.h"
#include "quillora/data_dir.h"

#if defined(__GNUG__)
#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#endif

namespace quillora::app {

AppPaths AppPaths::in(const QString& data_dir) {
  const QDir dir(data_dir);
  return AppPaths{QDir::toNativeSeparators(data_dir),
                  QDir::toNativeSeparators(dir.filePath(QStringLiteral("library.db"))),
                  QDir::toNativeSeparators(dir.filePath(QStringLiteral("config.json")))};
}

QString lock_file_path(const QString& data_dir) {
  return QDir::toNativeSeparators(QDir(data_dir).filePath(QStringLiteral("quillora.lock")));
}

namespace {

int scaled(double px, double scale) { return static_cast<int>(std::floor(px * scale)); }

}  // namespace

QString choose_data_dir(const QString& candidate_dir, const QString& home_dir) {
  // The paths cross into the library as UTF-8 std::string and come back the same way, so Chinese
  // folder names survive.
  return QDir::cleanPath(
      QString::fromStdString(quillora::choose_data_dir(candidate_dir.toStdString(), home_dir.toStdString())));
}

QString get_app_data_dir() { return choose_data_dir(QCoreApplication::applicationDirPath(), QDir::homePath()); }

QString qt_translations_file(const QString& program_dir, const QString& qt_dir) {
  const QString name = QStringLiteral("qtbase_zh_CN.qm");
  for (const QString& dir : {QDir(program_dir).filePath(QStringLiteral("translations")), qt_dir}) {
    // An empty name would make QDir mean the current directory, and a file lying there by chance
    // would be taken.
    if (dir.isEmpty()) continue;
    const QFileInfo file(QDir(dir).filePath(name));
    if (file.isFile()) return file.filePath();
  }
  return {};
}

bool install_qt_translations() {
  const QString file = qt_translations_file(QCoreApplication::applicationDirPath(),
                                            QLibraryInfo::path(QLibraryInfo::TranslationsPath));
  if (file.isEmpty()) return false;
  // The application is the parent and so the owner; a translator that fails to load is deleted at
  // once instead of staying until exit.
  auto* translator = new QTranslator(QCoreApplication::instance());
  if (!translator->load(file)) {
    delete translator;
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

AppPaths choose_app_paths(const QString& candidate_dir, const QString& home_dir) {
  const QString chosen = choose_data_dir(candidate_dir, home_dir);
  AppPaths paths = AppPaths::in(chosen);
  // Both sides are made absolute and cleaned first, so a trailing slash or a relative spelling
  // does not count as another folder.
  if (QDir::cleanPath(QDir(candidate_dir).absolutePath()) != QDir::cleanPath(QDir(chosen).absolutePath())) {
    paths.read_only_dir = QDir::toNativeSeparators(QDir::cleanPath(candidate_dir));
  }
  return paths;
}

WindowGeometry window_geometry(int screen_width, const QRect& work_area, double scale) {
  const int vx = work_area.x();
  const int vy = work_area.y();
  const int vw = work_area.width();
  const int vh = work_area.height();

  // The width is bounded by the screen's width first and only then by the
  // work area's, so a task bar at the side narrows the window no more than
  // it must.
  int w = std::max(scaled(1000, scale), std::min(scaled(1500, scale), scaled(screen_width, 0.85)));
  w = std::min(w, vw);
  const int h = std::max(scaled(640, scale),
                         std::min({scaled(900, scale), scaled(vh, 0.85), vh - scaled(40, scale)}));

  WindowGeometry g;
  g.width = w;
  g.height = h;
  g.x = vx + floor_div(vw - w, 2);
  g.y = vy + floor_div(vh - h, 2);
  g.min_width = scaled(1000, scale);
  g.min_height = scaled(640, scale);
  return g;
}

std::string error_trace(const std::exception& e) {
  std::string type = typeid(e).name();
#if defined(__GNUG__)
  int status = 0;
  // __cxa_demangle returns memory from malloc, hence std::free as the deleter. When it fails, the
  // raw type name is kept.
  std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(type.c_str(), nullptr, nullptr, &status),
                                                  std::free);
  if (status == 0 && readable) type = readable.get();
#endif
  return type + ": " + e.what();
}

}  // namespace quillora::app
