// Which of the window's jobs run, and what a command of the user meets
// while they do. Jobs that conflict are kept apart here: an import and a
// removal both write the library for a long time, the rebuild gives every
// book a new id, and one content search runs at a time. Every command that
// a running job may refuse asks refusal() (or refuse()) before it opens any
// dialog of its own, and reads the same box whichever panel it comes from.
//
// Owned by the UI thread, like the rest of the window's state.
#pragma once

#include <optional>

#include <QString>

#include "dialog_seam.h"

class QWidget;

namespace quillora::app {

class JobState {
 public:
  enum class Job : unsigned {
    import,          // an import, the rebuild's too
    rebuild,         // the rebuild of every book (its import runs as import as well)
    removal,         // a removal of books, quick or compacting
    content_search,  // the content search
    clean_cache,     // the start-up completion of cleaned texts, while it writes
    gram_index,      // the bigram index's build
    library_check,   // the quick check of library.db
  };

  // The commands of the user that a running job may refuse.
  enum class Command {
    import,          // importing files or a folder (before any dialog, and at the start)
    remove_books,    // removing the selected books (before the mode is asked)
    compact,         // the mode 删除并压缩, once chosen
    rebuild_all,     // rebuilding every book
    content_search,  // a content search
    title_search,    // a title search
    new_folder,      // making a folder in the library tree
  };

  // The box that tells the user why a command does not run. An empty text:
  // the command is refused without a box.
  struct Refusal {
    DialogSeam::Level level = DialogSeam::Level::Information;
    QString title;
    QString text;
  };

  bool running(Job job) const { return (running_ & bit(job)) != 0; }
  void set(Job job, bool on) { running_ = on ? running_ | bit(job) : running_ & ~bit(job); }
  void begin(Job job) { set(job, true); }
  void end(Job job) { set(job, false); }

  // Why `command` may not start now, or nullopt when it may. The checks go
  // in a fixed order and the first that holds is told. writer_gate_busy:
  // another thread holds the writer gate (the start-up completion of
  // cleaned texts has no flag here); asked by the commands that write on
  // the UI thread.
  std::optional<Refusal> refusal(Command command, bool writer_gate_busy = false) const;
  // Tells the user of the refusal, if any, in its box; true when refused.
  bool refuse(Command command, DialogSeam& dialogs, QWidget* parent, bool writer_gate_busy = false) const;

 private:
  static unsigned bit(Job job) { return 1U << static_cast<unsigned>(job); }

  unsigned running_ = 0;
};

}  // namespace quillora::app
