/*
 * Turns each request into one of Qt's modal dialogs and its answer into a plain value, with an
 * empty one standing for a cancelled dialog. Nothing is kept between calls, and each call returns
 * only once its dialog is closed.
 */
#include "dialog_seam.h"

#include <QDialog>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>

namespace quillora::app {

void QtDialogs::message(QWidget* parent, Level level, const QString& title, const QString& text) {
  switch (level) {
    case Level::Information:
      QMessageBox::information(parent, title, text);
      break;
    case Level::Warning:
      QMessageBox::warning(parent, title, text);
      break;
    case Level::Error:
      QMessageBox::critical(parent, title, text);
      break;
  }
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  // Buttons added by hand keep these labels; the standard ones would take their text from Qt's
  // translations.
  QAbstractButton* yes = box.addButton(QStringLiteral("是"), QMessageBox::YesRole);
  box.addButton(QStringLiteral("否"), QMessageBox::NoRole);
  box.exec();
  // Only 是 counts as yes, so leaving the box with Esc is a no.
  return box.clickedButton() == yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title, const QString& prompt) {
  bool ok = false;
  QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, QString(), &ok);
  // ok separates a cancel from an empty line that was confirmed, which comes back as an empty
  // string and not as nullopt.
  if (!ok) return std::nullopt;
  return text;
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileNames(parent, title, QString(), filter);
}

QString QtDialogs::open_file(QWidget* parent, const QString& title, const QString& filter, const QString& dir) {
  return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& title, const QString& suggested_name,
                             const QString& filter) {
  QFileDialog dialog(parent, title, suggested_name, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Captures the first plain extension: "文本文件 (*.txt);;所有文件 (*.*)" gives "txt". A "(*.*)" cannot
  // match, so a filter with nothing else sets no suffix.
  static const QRegularExpression first_extension(QStringLiteral("\\(\\*\\.(\\w+)"));
  if (const QRegularExpressionMatch m = first_extension.match(filter); m.hasMatch()) {
    dialog.setDefaultSuffix(m.captured(1));
  }
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles().value(0);
}

QString QtDialogs::choose_directory(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

int QtDialogs::exec_dialog(QDialog& dialog) { return dialog.exec(); }

}  // namespace quillora::app
