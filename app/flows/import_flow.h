// The commands that fill the library and the window's copy of the variant
// map: building the map from a table file, importing files or folder trees
// into the root or a chosen folder, and the reactions to what the jobs
// report. The jobs themselves (_import_worker, _norm_worker) are plain
// functions on background threads that talk only through msg_q.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "background_work.h"
#include "messages.h"
#include "quillora/charmap.h"
#include "quillora/import_job.h"

namespace quillora::app {

class ReaderApp;

class ImportFlow : public QObject {
  Q_OBJECT

 public:
  // Failures listed by name in the failure box; the rest are counted.
  static constexpr size_t FAILURES_LISTED = 10;

  explicit ImportFlow(ReaderApp& app);

  // ---- Commands ----
  void on_import_files();
  void on_import_folder();
  void _import_files_to(const QString& folder);
  void _import_folder_to(const QString& folder);
  // Chooses a table file, in the folder of the built-in table, and builds
  // the map from it.
  void on_build_norm();
  // Builds the map from the table file at path (the variant-map job).
  void build_norm_from(const QString& path);
  // 使用内置字表: builds the map from the built-in table, as a table file
  // chosen by the user is built.
  void on_use_builtin_table();
  // The checks, then the import job. rebuild: the rebuild of every book,
  // whose job empties the library first (run_rebuild_job). unread_folders:
  // the folders the walk that found items passed over, for the summary.
  void start_import(std::vector<ImportItem> items, bool rebuild = false,
                    std::vector<FolderNote> unread_folders = {});
  // True from the start of a rebuild's import job until its report.
  bool rebuilding() const;
  // Whether an import cannot start now (a removal or an import runs, or
  // there is no variant map); if so the user is told why. Asked before any
  // file dialog or question, and again when the import starts.
  bool refuse_import();

  // The built-in variant table: 内置字表对照.txt beside the program.
  QString builtin_table;

  // Reads the number of variant groups, sets the label and loads cmap.
  void _load_norm_state();

  // ---- Jobs, on background threads ----
  // A rebuild that fails before its emptying is committed reports
  // "rebuild_error" instead of "import_all_done".
  static void _import_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                             const std::vector<ImportItem>& items, const BackgroundWork::Token& token,
                             bool rebuild = false, const std::vector<FolderNote>& unread_folders = {});
  // Reads the table; stores it at once when the library has no map yet,
  // else posts "norm_confirm" (groups before, groups read, the table's path
  // and its groups, one per line) so that the user decides. A table without
  // groups ends in "norm_error", the map untouched.
  static void _norm_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                           const std::string& table_path);
  // Stores a table read and confirmed before ("norm_done" or "norm_error").
  static void _norm_store_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                                 const NormTable& table);

  // ---- Reactions ----
  void react_import_phase(const ImportPhase& m);
  void react_import_progress(const ImportProgress& m);
  void react_gram_sync_start(const GramSyncStart& m);
  void react_gram_sync_progress(const GramSyncProgress& m);
  void react_import_all_done(const ImportAllDone& m);
  // The rebuild's job emptied the library (the books are gone, the folders
  // made by hand stay), or failed to, changing nothing.
  void react_rebuild_cleared(const RebuildCleared& m);
  void react_rebuild_error(const RebuildError& m);
  // Asks before a map in use is replaced, with both numbers of groups.
  void react_norm_confirm(const NormConfirm& m);
  void react_norm_done(const NormDone& m);
  void react_norm_error(const NormError& m);

  // ---- Texts ----
  static QString summary_text(int64_t imported, int64_t skipped, int64_t failed);
  static QString failure_text(int64_t failed, const std::vector<Failure>& failures);
  // (path, what happened) for each book imported with decoding errors, each
  // empty file and each folder passed over, and the box that lists them.
  static std::vector<Failure> notices_of(const ImportReport& report);
  static QString notice_text(const std::vector<Failure>& notices);

 signals:
  // The books of the library changed: the library tree is read again.
  void library_changed();
  // The rebuild emptied the library: the reading pane lets go of its book.
  void library_emptied();
  // An import ended: the start-up tasks warm the caches again.
  void import_ended();
  // The variant map was read: the toolbar's label and whether the window
  // has a map.
  void map_label_changed(const QString& text);
  void map_changed();

 private:
  void import_files(const QString& title, const QString& folder);
  void ask_and_import(const QString& dir, const QString& under, bool into_folder);

  ReaderApp& app_;
};

}  // namespace quillora::app
