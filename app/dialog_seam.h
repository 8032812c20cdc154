// Every message box, question and file or directory dialog of the window
// goes through one DialogSeam, held by the window. QtDialogs shows the real
// ones; the tests hold a seam that records what would have been shown and
// answers from a script, so that no test waits for a person.
//
// Called on the UI thread only.
#pragma once

#include <optional>

#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace quillora::app {

class DialogSeam {
 public:
  enum class Level { Information, Warning, Error };

  virtual ~DialogSeam() = default;

  // A box with one button; returns when the user has closed it.
  virtual void message(QWidget* parent, Level level, const QString& title, const QString& text) = 0;
  // A question answered "是" (true) or "否" (false).
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // One line of text; nothing when the user cancels.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt) = 0;
  // Existing files to open; empty when the user cancels. filter is in Qt's
  // form, e.g. "文本文件 (*.txt);;所有文件 (*)".
  virtual QStringList open_files(QWidget* parent, const QString& title, const QString& filter) = 0;
  // One existing file, the dialog opening in folder dir ("" for the
  // system's choice); empty when the user cancels.
  virtual QString open_file(QWidget* parent, const QString& title, const QString& filter, const QString& dir) = 0;
  // A file to write; empty when the user cancels. A name typed without an
  // extension gets that of the first file type of filter.
  virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                            const QString& filter) = 0;
  // An existing directory; empty when the user cancels.
  virtual QString choose_directory(QWidget* parent, const QString& title) = 0;
  // A dialog of the window's own, built by the caller, run modally; its
  // result code (QDialog::Rejected when closed).
  virtual int exec_dialog(QDialog& dialog) = 0;
};

// The real dialogs of the system.
class QtDialogs final : public DialogSeam {
 public:
  void message(QWidget* parent, Level level, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt) override;
  QStringList open_files(QWidget* parent, const QString& title, const QString& filter) override;
  QString open_file(QWidget* parent, const QString& title, const QString& filter, const QString& dir) override;
  QString save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                    const QString& filter) override;
  QString choose_directory(QWidget* parent, const QString& title) override;
  int exec_dialog(QDialog& dialog) override;
};

}  // namespace quillora::app
