#include "export_file.h"

#include "dialog_seam.h"
#include "quillora/export_format.h"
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

}  // namespace quillora::app
