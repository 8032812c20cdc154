/*
 * Helpers that let the window tests run without a user. Questions the window would ask are
 * recorded and answered from queues that a test fills beforehand, and the record is later read
 * back as plain lines. Other functions prepare a library and settings on disk, start the window on
 * them and look into its database. Seeding and writing settings come before the start; waiting for
 * the cache comes after it. Broken test preparation mostly aborts the run through qFatal.
 */
#include "test_support.h"

#include <QDialog>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <sqlite3.h>

#include "widgets/floating_notice.h"
#include "quillora/charmap.h"
#include "flows/startup_tasks.h"
#include "quillora/import_job.h"
#include "quillora/library.h"

namespace quillora::app::test {

namespace {

// Answers are used up front first; once the queue is empty the fallback stands in, so a question
// without a scripted answer counts as declined or cancelled.
template <class T>
T take_or(QList<T>& answers, T fallback) {
  if (answers.isEmpty()) return fallback;
  return answers.takeFirst();
}

}  // namespace

void ScriptedDialogs::message(QWidget*, Level level, const QString& title, const QString& text) {
  shown.append({QStringLiteral("message"), level, title, text});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
  shown.append({QStringLiteral("ask_yes_no"), std::nullopt, title, text});
  return take_or(yes_no_answers, false);
}

// T is given explicitly because std::nullopt alone would deduce a different type than the queue
// does.
std::optional<QString> ScriptedDialogs::ask_text(QWidget*, const QString& title, const QString& prompt) {
  shown.append({QStringLiteral("ask_text"), std::nullopt, title, prompt});
  return take_or<std::optional<QString>>(text_answers, std::nullopt);
}

QStringList ScriptedDialogs::open_files(QWidget*, const QString& title, const QString& filter) {
  shown.append({QStringLiteral("open_files"), std::nullopt, title, filter});
  return take_or(file_list_answers, QStringList());
}

// The starting folder goes to a list of its own, so take() does not print it. The path queue is
// shared with save_file and choose_directory, so answers must be queued in the order of the calls.
QString ScriptedDialogs::open_file(QWidget*, const QString& title, const QString& filter, const QString& dir) {
  shown.append({QStringLiteral("open_file"), std::nullopt, title, filter});
  open_file_dirs.append(dir);
  return take_or(path_answers, QString());
}

QString ScriptedDialogs::save_file(QWidget*, const QString& title, const QString& suggested_name, const QString&) {
  shown.append({QStringLiteral("save_file"), std::nullopt, title, suggested_name});
  return take_or(path_answers, QString());
}

QString ScriptedDialogs::choose_directory(QWidget*, const QString& title) {
  shown.append({QStringLiteral("choose_directory"), std::nullopt, title, QString()});
  return take_or(path_answers, QString());
}

// Runs no event loop: the dialog is recorded first, label texts then buttons in brackets, and the
// scripted button is clicked directly. The answer must equal the button's text exactly, including
// any '&'.
int ScriptedDialogs::exec_dialog(QDialog& dialog) {
  QStringList lines;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) lines << label->text();
  const QList<QPushButton*> buttons = dialog.findChildren<QPushButton*>();
  for (const QPushButton* button : buttons) lines << QLatin1Char('[') + button->text() + QLatin1Char(']');
  shown.append({QStringLiteral("dialog"), std::nullopt, dialog.windowTitle(), lines.join(QLatin1Char('\n'))});
  const QString answer = take_or(button_answers, QString());
  // A button whose click does not finish the dialog thus yields Rejected.
  dialog.setResult(QDialog::Rejected);
  if (answer.isEmpty()) {
    dialog.reject();
    return dialog.result();
  }
  for (QPushButton* button : buttons) {
    if (button->text() == answer) {
      button->click();
      return dialog.result();
    }
  }
  qFatal("the dialog has no button %s", qPrintable(answer));
}

OpenedUrls::OpenedUrls(QStringList schemes) : schemes_(std::move(schemes)) {
  for (const QString& s : std::as_const(schemes_)) QDesktopServices::setUrlHandler(s, this, "open_url");
}

// The handlers point to this object, so they must go before it does.
OpenedUrls::~OpenedUrls() {
  for (const QString& s : std::as_const(schemes_)) QDesktopServices::unsetUrlHandler(s);
}

// Gives "kind|title|text" per box, with a message's level as its kind, and empties the record, so
// the next call reports only later boxes.
QStringList ScriptedDialogs::take() {
  QStringList out;
  for (const Shown& s : shown) {
    QString kind = s.kind;
    if (s.level) {
      kind = *s.level == Level::Information ? QStringLiteral("information")
             : *s.level == Level::Warning   ? QStringLiteral("warning")
                                            : QStringLiteral("error");
    }
    out << kind + QLatin1Char('|') + s.title + QLatin1Char('|') + s.text;
  }
  shown.clear();
  return out;
}

// Rows come parents first, indented two spaces per level: a grandchild of a top-level row gets
// four.
QStringList indented_rows(QTreeWidget* tree) {
  QStringList out;
  for (QTreeWidgetItemIterator it(tree); *it; ++it) {
    int depth = 0;
    for (QTreeWidgetItem* p = (*it)->parent(); p != nullptr; p = p->parent()) ++depth;
    out << QString(depth * 2, QLatin1Char(' ')) + (*it)->text(0);
  }
  return out;
}

// No notice counts as settled too, so a call before the notice opens returns at once.
void settle(ReaderApp& app) {
  auto settled = [&] {
    FloatingNotice* n = app.tasks->cache_win();
    return n == nullptr || n->label()->text() == QStringLiteral("数据缓存就绪 ✓");
  };
  if (!QTest::qWaitFor(settled, 30000)) qFatal("the prewarm never reported");
}

QString write_table(const QString& dir) {
  const QString path = dir + QStringLiteral("/字表对照.txt");
  write_file(path, QByteArray("國\t国\n學\t学\n"));
  return path;
}

void seed_library(const AppPaths& paths, const QList<SeedBook>& books) {
  const std::string db = paths.db_path.toStdString();
  quillora::build_norm_into(quillora::get_conn(db), write_table(paths.data_dir).toStdString());
  std::vector<quillora::ImportItem> items;
  int k = 0;
  for (const SeedBook& b : books) {
    // Each book in a folder of its own on disk, so that equal names in
    // different library folders do not collide.
    const QString path = QStringLiteral("%1/src/%2/%3").arg(paths.data_dir).arg(k++).arg(b.name);
    write_file(path, b.text);
    items.push_back({path.toStdString(), b.folder.toStdString()});
  }
  if (!items.empty()) quillora::run_import_job(db, items);
  // Closes the connection that get_conn opened for this thread.
  quillora::close_thread_conn(db);
}

// Returns the first column of the last row read by any of the statements, or 0 without rows.
qint64 sql(const AppPaths& paths, const char* statements) {
  sqlite3* db = nullptr;
  if (sqlite3_open(paths.db_path.toUtf8().constData(), &db) != SQLITE_OK) qFatal("cannot open %s", qPrintable(paths.db_path));
  // The window's own connections may hold a lock; wait for it rather than fail at once.
  sqlite3_busy_timeout(db, 30000);
  qint64 value = 0;
  const char* tail = statements;
  while (tail != nullptr && *tail != '\0') {
    sqlite3_stmt* st = nullptr;
    // Compiles one statement and moves tail past it, which drives the loop.
    if (sqlite3_prepare_v2(db, tail, -1, &st, &tail) != SQLITE_OK) qFatal("%s", sqlite3_errmsg(db));
    if (st == nullptr) break;  // only blanks were left
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) value = sqlite3_column_int64(st, 0);
    if (rc != SQLITE_DONE) qFatal("%s", sqlite3_errmsg(db));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return value;
}

void AppFixture::write_config(const QByteArray& bytes) const { write_file(paths().config_path, bytes); }

// The new window is built before the old one is released, so a restart on the same data directory
// needs app.reset() first, or the directory's lock refuses it.
ReaderApp& AppFixture::start() {
  StreamCapture out(std::cout);
  app = std::make_unique<ReaderApp>(paths(), dialogs);
  return *app;
}

ReaderApp& AppFixture::start_shown() {
  start();
  app->show();
  if (!QTest::qWaitForWindowExposed(app.get())) qWarning("the window was not exposed");
  return *app;
}

void write_file(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    qFatal("cannot write %s", qPrintable(path));
  }
}

// A missing file reads as empty, just like an empty one.
QByteArray read_file(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

}  // namespace quillora::app::test
