// Helpers shared by the window tests: a dialog seam that answers from a
// script, scratch data directories, capture of the standard streams, and
// the test main that puts Qt on the offscreen platform.
#pragma once

#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "dialog_seam.h"

class QTreeWidget;
#include "reader_app.h"

namespace quillora::app::test {

// Records every box and dialog the window would show and answers from the
// scripted lists, first entry first; an empty list answers as a user who
// cancels (or says "否").
class ScriptedDialogs final : public DialogSeam {
 public:
  struct Shown {
    QString kind;  // "message", "ask_yes_no", "ask_text", "open_files", ...
    std::optional<Level> level;
    QString title;
    QString text;
  };

  QList<Shown> shown;
  QList<bool> yes_no_answers;
  QList<std::optional<QString>> text_answers;
  QList<QStringList> file_list_answers;
  QList<QString> path_answers;  // open_file, save_file, choose_directory
  // exec_dialog: the text of the button to press; "" closes the dialog.
  QList<QString> button_answers;

  void message(QWidget* parent, Level level, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt) override;
  QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
  // The folder each open_file dialog opened in, in order.
  QStringList open_file_dirs;
  QString open_file(QWidget* parent, const QString& title, const QString& filter, const QString& dir) override;
  QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                    const QString& filter) override;
  QString choose_directory(QWidget* parent, const QString& title) override;
  // Recorded as "dialog|title|" with the texts of its labels and then of
  // its buttons in brackets, one per line.
  int exec_dialog(QDialog& dialog) override;

  // What was shown since the last call, one "kind|title|text" line per box
  // or dialog (kind: information, warning, error, ask_yes_no, ask_text,
  // open_files, ...), and forgets it. Tests compare it whole, so that an
  // unexpected box fails them.
  QStringList take();
};

// Takes the addresses that the window opens through the desktop
// (QDesktopServices::openUrl) for the given schemes while it lives, so that
// no browser starts and tests can read them.
class OpenedUrls : public QObject {
  Q_OBJECT

 public:
  explicit OpenedUrls(QStringList schemes = {QStringLiteral("http"), QStringLiteral("https")});
  ~OpenedUrls() override;
  OpenedUrls(const OpenedUrls&) = delete;
  OpenedUrls& operator=(const OpenedUrls&) = delete;

  QList<QUrl> urls;

 public slots:
  void open_url(const QUrl& url) { urls.append(url); }

 private:
  QStringList schemes_;
};

// The kind name of messages of type M, as logs show it.
template <class M>
QString kind_name() {
  return QString::fromLatin1(M::kind.data(), static_cast<qsizetype>(M::kind.size()));
}

// Replaces what a standard stream writes with a string for its lifetime.
class StreamCapture {
 public:
  explicit StreamCapture(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(buffer_.rdbuf())) {}
  ~StreamCapture() { stream_.rdbuf(old_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  QString text() const { return QString::fromStdString(buffer_.str()); }

 private:
  std::ostream& stream_;
  std::ostringstream buffer_;
  std::streambuf* old_;
};

// A window over a fresh, empty data directory, with scripted dialogs.
struct AppFixture {
  QTemporaryDir dir;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<ReaderApp> app;

  AppPaths paths() const { return AppPaths::in(dir.path()); }
  // Writes config.json before the window starts.
  void write_config(const QByteArray& bytes) const;
  // Creates the window (its start-up line on standard output is swallowed).
  ReaderApp& start();
  // start(), then shows the window and waits until it is on the screen.
  ReaderApp& start_shown();
};

// The tree's rows from the top, two blanks of indent per level.
QStringList indented_rows(QTreeWidget* tree);

// Waits until the start-up prewarm has reported, so that its status does
// not overwrite the one a test looks for.
void settle(ReaderApp& app);

void write_file(const QString& path, const QByteArray& bytes);
QByteArray read_file(const QString& path);

// A book to put into a library before the window starts.
struct SeedBook {
  QString folder;  // "" for the root
  QString name;    // file name
  QByteArray text;
};
// A variant table of two groups (國国, 學学) in dir; its path.
QString write_table(const QString& dir);
// Builds the variant map from write_table and imports the books (written
// under data_dir/src, folder by folder) with the engine's import job, on
// this thread's connection, which is closed afterwards.
void seed_library(const AppPaths& paths, const QList<SeedBook>& books);
// Runs SQL on library.db through a connection of its own; fails the
// program on an error. The first column of the last row, if any.
qint64 sql(const AppPaths& paths, const char* statements);

// Runs act on the modal dialog of type D as soon as it is open, then closes
// it if act left it open: for a command that opens D and waits in its
// exec(). Call it just before the command.
template <class D>
void when_modal(std::function<void(D&)> act) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    auto* dialog = qobject_cast<D*>(QApplication::activeModalWidget());
    if (dialog == nullptr || !dialog->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    act(*dialog);
    if (dialog->isVisible()) dialog->reject();
  });
  timer->start();
}

}  // namespace quillora::app::test

// The main of every window test: Qt on the offscreen platform unless the
// environment chose another.
#define QUILLORA_APP_TEST_MAIN(TestClass)                                              \
  int main(int argc, char** argv) {                                                   \
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen"); \
    QApplication app(argc, argv);                                                     \
    TestClass tc;                                                                     \
    return QTest::qExec(&tc, argc, argv);                                             \
  }
