// The files the window exports (a whole book, the results of a search):
// UTF-8 beginning with the byte-order mark, CR LF after every line, the last
// one too.
//
// The target is replaced only once the whole file is written: the bytes go
// to a temporary file in the target's folder, which is renamed over the
// target at the end. A failure on the way (no permission, a full disk, an
// error of the caller that ends the export) leaves the target as it was;
// that matters most when the target is the book's own source file, which
// the book export proposes by name. UI thread only.
#pragma once

#include <string_view>

#include <QByteArray>
#include <QSaveFile>
#include <QString>

class QWidget;

namespace quillora::app {

class DialogSeam;
struct AppPaths;

class ExportFile {
 public:
  explicit ExportFile(const QString& path);

  // Creates the temporary file and writes the byte-order mark; false when
  // it cannot be created (error()).
  bool open();
  // One line of UTF-8 text followed by CR LF. After a failed write the
  // rest is ignored and commit() fails.
  void write_line(std::string_view utf8);
  // Puts the file in the target's place; false when any write or the
  // replacement failed (error()), the target then untouched. Without a
  // commit the temporary file is removed when the object dies.
  bool commit();
  // The system's text of the failure.
  QString error() const { return error_.isEmpty() ? file_.errorString() : error_; }

 private:
  QSaveFile file_;
  QString error_;
};

// The box of a failed export: "导出失败" with "无法写入文件：", a line feed
// and the system's text.
void show_export_error(DialogSeam& dialogs, QWidget* parent, const QString& error);

// The file of the data directory's own that path names, whatever way it is
// written (another spelling, "..", a link): library.db and
// library_grams.db with their -wal, -shm and -journal files, config.json
// with the copies kept aside, and the window's lock file. "" when it is
// none of them. An export over one would destroy the library or the
// settings.
QString library_file_at(const AppPaths& paths, const QString& path);
// True, after the box "导出" that says why, when path is such a file.
bool refuse_library_file(DialogSeam& dialogs, QWidget* parent, const AppPaths& paths, const QString& path);

}  // namespace quillora::app
