// The commands that take books out of the library or put every book in
// again: "移除所选" (also the Delete key of the library tree), with its mode
// dialog, the removal job and the reactions to what the job reports; and
// "重建全部索引", which empties the library and imports every book again
// from its file, so that a new variant map takes effect.
//
// A removal deletes the books (never their files) on a background thread
// with its own connection, committing every 50 books, and in the mode
// "compact" then compacts library.db and builds the bigram index afresh.
// While it runs the window's jobs hold JobState::Job::removal, which refuses
// imports, the rebuild, a second removal and both searches; the window's own
// connection is closed at its start and opened again on next use.
//
// The rebuild reads what to import on the UI thread and asks; the emptying
// itself is the first step of its import job (ImportFlow), so a large
// library never freezes the window, and a failed emptying changes nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QDialog>
#include <QObject>
#include <QString>

#include "background_work.h"
#include "messages.h"
#include "quillora/import_job.h"

class QPushButton;

namespace quillora::app {

class ReaderApp;

// The modal question of a removal: quickly, with compaction, or not at all.
// exec() answers LIGHT, COMPACT or QDialog::Rejected (cancelled, closed).
class RemoveModeDialog : public QDialog {
  Q_OBJECT

 public:
  static constexpr int LIGHT = 1;
  static constexpr int COMPACT = 2;
  static constexpr int WIDTH = 500;  // × the display scale
  static constexpr int HEIGHT = 230;

  RemoveModeDialog(ReaderApp& app, int64_t count);

  // Where the dialog goes over the main window's area `main`: half the
  // width and a third of the height left over, rounded down.
  static QPoint place(const QRect& main, const QSize& dialog);

  QPushButton* light_button = nullptr;    // "仅快速删除"
  QPushButton* compact_button = nullptr;  // "删除并压缩"
  QPushButton* cancel_button = nullptr;   // "取消"
};

class RemovalFlow : public QObject {
  Q_OBJECT

 public:
  explicit RemovalFlow(ReaderApp& app);

  // ---- Commands ----
  // library_in_front: whether the tab "书库" is in front; selected_books:
  // the books selected in its tree, asked once the checks have passed.
  void on_remove_book(bool library_in_front, const std::function<std::vector<int64_t>()>& selected_books);
  void on_rebuild_all();
  // "light" or "compact"; nothing when the user cancels.
  std::optional<QString> _ask_remove_mode(int64_t count);
  // Marks the removal as running and closes the UI thread's connection
  // (errors ignored): the job works on a database the window does not hold
  // open.
  void _begin_compact();

  // ---- The job, on a background thread ----
  // take_gate: wait for the writer gate first (not beside an import, which
  // holds it for its whole run and may overlap a quick removal).
  static void _remove_worker(const std::shared_ptr<MsgQueue>& q, const std::string& db_path,
                             const std::vector<int64_t>& ids, bool compact, bool take_gate,
                             const BackgroundWork::Token& token);

  // ---- Reactions ----
  void react_remove_progress(const RemoveProgress& m);
  void react_remove_phase(const RemovePhase& m);
  void react_remove_done(const RemoveDone& m);
  void react_remove_done_light(const RemoveDoneLight& m);
  void react_remove_error(const RemoveError& m);

  // Takes the books no longer in the library (an id gone, or now naming a
  // book of another name) out of the lists that hold them (books_gone).
  void forget_removed_books();

  // Says of a book (id, name as found) whether the library lost it.
  using GoneTest = std::function<bool(int64_t fid, const std::string& name)>;

 signals:
  // The books of ids were removed: the reading pane lets go of them.
  void books_removed(const std::vector<int64_t>& ids);
  // A removal failed half-way: the reading pane checks its book.
  void removal_failed();
  // A removal ended, also one that failed: the library tree is read again.
  void removal_ended();
  // The lists of found books drop those that gone() names.
  void books_gone(const GoneTest& gone);
  // The rebuild was confirmed: its import job, which empties the library
  // first, is to start with these items.
  void rebuild_requested(const std::vector<ImportItem>& items);

 private:
  // The end of every removal: the flag, the tree and the progress area.
  void end_removal();

  ReaderApp& app_;
};

}  // namespace quillora::app
