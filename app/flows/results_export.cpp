/*
 * Writes the hits of the current full-text search to a text file that the user picks, all within
 * one call. The rows are produced from the library while the file is being written, and success is
 * reported only after the final commit.
 */
#include "flows/results_export.h"

#include "export_file.h"
#include "panels/results_list.h"
#include "quillora/library.h"
#include "quillora/stored_lines.h"
#include "reader_app.h"

namespace quillora::app {

QString export_header(const QString& query, const QString& mode, int64_t total, const QDateTime& at) {
  return QString::fromStdString(results_export_header(query.toStdString(), mode.toStdString(), total,
                                                      at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString()));
}

void ReaderApp::on_export_results() {
  DialogSeam& seam = dialogs();
  const ResultsList::HeldSearch& held = results->held();
  if (held.hits.empty()) {
    seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出"),
                 QStringLiteral("当前没有【正文检索】结果可导出。\n搜书结果暂不支持批量导出。"));
    return;
  }
  const QString path = seam.save_file(this, QStringLiteral("导出检索结果"), QString(),
                                      QStringLiteral("制表符文本 (*.tsv);;文本文件 (*.txt)"));
  if (path.isEmpty()) return;
  // Checked before ExportFile is given the path, so a refused target is not opened.
  if (refuse_library_file(seam, this, paths_, path)) return;

  ExportFile out(path);
  if (!out.open()) {
    show_export_error(seam, this, out.error());
    return;
  }
  out.write_line(export_header(held.query, held.mode, held.total, QDateTime::currentDateTime()).toStdString());
  out.write_line(RESULTS_COLUMN_TITLES);
  // A database error rises from here and ends the export; the target stays
  // as it was.
  LineReader reader(get_conn(db_path()));
  // Lines are counted apart from hits, because the two numbers can differ and both are reported
  // below.
  const int64_t lines = results_export_rows(reader, held.hits, held.mode == QLatin1String(MODE_PHRASE),
                                            [&](std::string_view row) { out.write_line(row); });
  if (!out.commit()) {
    show_export_error(seam, this, out.error());
    return;
  }
  const auto hits = static_cast<qint64>(held.hits.size());
  // The three texts are filled in by one arg() call, so a percent sign followed by a digit in the
  // path is not taken for another placeholder.
  set_status(QStringLiteral("已导出 %1 条结果（共 %2 行）→ %3").arg(QString::number(hits), QString::number(lines), path));
  seam.message(this, DialogSeam::Level::Information, QStringLiteral("导出成功"),
               QStringLiteral("已成功导出 %1 条结果（共 %2 行）。").arg(hits).arg(lines));
}

}  // namespace quillora::app
