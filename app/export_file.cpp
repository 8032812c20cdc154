/*
 * Writes an export through a file that takes its target's place only on commit, and tells whether
 * a path names one of the library's own files. A caller opens, writes its lines and commits, in
 * that order. ExportFile does not look at what it replaces, so refuse_library_file has to be asked
 * before the commit.
 */
#include "export_file.h"

#include <QDir>
#include <QFileInfo>

#include "dialog_seam.h"
#include "quillora/export_format.h"
#include "startup.h"
#include "whole_file.h"

namespace quillora::app {

ExportFile::ExportFile(const QString& path) : file_(path) {}

bool ExportFile::open() {
  if (!file_.open(QIODevice::WriteOnly)) return false;
  file_.write(EXPORT_BOM.data(), static_cast<qint64>(EXPORT_BOM.size()));
  return true;
}

void ExportFile::write_line(std::string_view utf8) {
  file_.write(utf8.data(), static_cast<qint64>(utf8.size()));
  file_.write(EXPORT_LINE_END.data(), static_cast<qint64>(EXPORT_LINE_END.size()));
}

bool ExportFile::commit() { return commit_whole(file_, &error_); }

void show_export_error(DialogSeam& dialogs, QWidget* parent, const QString& error) {
  dialogs.message(parent, DialogSeam::Level::Error, QStringLiteral("导出失败"),
                  QStringLiteral("无法写入文件：\n") + error);
}

namespace {

// The path as the file system resolves it: links followed, "." and ".."
// gone; for a file that does not exist yet, its folder resolved.
QString resolved(const QString& path) {
  // canonicalFilePath is empty for a missing file, so then only the folder is resolved and the
  // name put back. If the folder is missing too, the plain absolute path is left.
  const QFileInfo info(path);
  if (info.exists()) return info.canonicalFilePath();
  const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
  return dir.isEmpty() ? info.absoluteFilePath() : QDir(dir).filePath(info.fileName());
}

bool same_path(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
  // Windows file names ignore case, so LIBRARY.DB is library.db there.
  return a.compare(b, Qt::CaseInsensitive) == 0;
#else
  return a == b;
#endif
}

}  // namespace

QString library_file_at(const AppPaths& paths, const QString& path) {
  const QString target = resolved(path);
  const QDir dir(paths.data_dir);
  QStringList names;
  for (const QString& db : {QStringLiteral("library.db"), QStringLiteral("library_grams.db")}) {
    // SQLite keeps these companions beside a database; each database thus adds four names, whether
    // or not the files exist at the moment.
    names << db << db + QStringLiteral("-wal") << db + QStringLiteral("-shm") << db + QStringLiteral("-journal");
  }
  names << QStringLiteral("config.json") << QFileInfo(lock_file_path(paths.data_dir)).fileName();
  for (const QString& name : names) {
    const QString own = dir.filePath(name);
    // Both the name in the folder and, for a link, the file it leads to.
    if (same_path(target, resolved(own)) || same_path(target, QDir(resolved(paths.data_dir)).filePath(name))) {
      return name;
    }
  }
  // config.json's copies kept aside: config.json.bad, .bad.1 …
  const QFileInfo t(target);
  // Compares the beginning of the name, so config.json.bad.1 and any longer ending are caught as
  // well, but only directly in the data directory.
  if (same_path(t.absolutePath(), resolved(paths.data_dir)) &&
      t.fileName().startsWith(QStringLiteral("config.json.bad"), Qt::CaseInsensitive)) {
    return t.fileName();
  }
  return QString();
}

bool refuse_library_file(DialogSeam& dialogs, QWidget* parent, const AppPaths& paths, const QString& path) {
  const QString name = library_file_at(paths, path);
  if (name.isEmpty()) return false;
  dialogs.message(parent, DialogSeam::Level::Warning, QStringLiteral("导出"),
                  QStringLiteral("不能导出到「%1」：它是书库自己的文件（数据目录 %2），覆盖它会毁掉书库或设置。\n"
                                 "请另选文件名或位置。")
                      .arg(name, paths.data_dir));
  return true;
}

}  // namespace quillora::app
