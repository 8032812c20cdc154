// The reading font: the family the reader chose from the installed fonts,
// remembered in config.json, and the size set in the reading bar, which is
// not. Owns the font's controls of the reading bar (the size box, the font
// label and the button of the family dialog), the lenient test of family
// names, and the family dialog.
//
// Family names are compared leniently because a system may list a font
// under its Chinese name while a setting, or the list of defaults, holds
// the English one: a name counts as installed when it is, when an installed
// family has the same compact key (leading "@" and U+0020 removed, lower
// case), or when the alias table names, for that key, a family installed
// under exactly that name.
//
// The installed families are read from the system once per run for the
// lenient test (fonts are taken not to change while the program runs) and
// anew each time the dialog opens. Called on the UI thread only.
#pragma once

#include <functional>
#include <optional>

#include <QDialog>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QHBoxLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace quillora::app {

class ReaderApp;
class ReadOnlyTextView;

// The compact key of a font name: every leading "@" and every U+0020
// removed, the rest in lower case.
QString font_key(const QString& name);
// Whether `name` is installed among `installed` by the lenient rules above.
bool font_available(const QString& name, const QSet<QString>& installed);
// The size typed in the size box: a positive whole number, blanks around it
// allowed. None for anything else (empty, half typed, letters, 0 or less,
// or too large to be a font size).
std::optional<int> typed_font_size(const QString& text);

// Where the installed families come from: nothing when the system cannot be
// asked. The system's list by default; tests and the benchmark give their
// own (an empty function puts the system's back).
using FontFamilySource = std::function<std::optional<QStringList>()>;
void set_font_family_source(FontFamilySource source);
std::optional<QStringList> installed_font_families();

// The family dialog: every family in code-point order, the family in use
// preselected (by name, else by key; no alias), a preview of the entry
// chosen. Accepted only with an entry selected.
class FontDialog : public QDialog {
  Q_OBJECT

 public:
  // Offered when the system cannot be asked for its families.
  static const QStringList FALLBACK_FAMILIES;
  static constexpr int PREVIEW_SIZE = 14;

  // families: as the system gave them, or none.
  FontDialog(const std::optional<QStringList>& families, const QString& in_use, double scale, QWidget* parent);

  // The selected entry; none when nothing is selected.
  std::optional<QString> selected() const;

  QListWidget* list = nullptr;
  QLabel* preview = nullptr;
  QPushButton* btn_ok = nullptr;
  QPushButton* btn_cancel = nullptr;

 protected:
  // The preselected entry comes into view once the list has its size.
  void showEvent(QShowEvent* event) override;

 private:
  void show_preview(const QString& family);
};

class ReadingFont : public QObject {
  Q_OBJECT

 public:
  static constexpr int START_SIZE = 16;
  static constexpr int MIN_SIZE = 10;
  static constexpr int MAX_SIZE = 48;
  static constexpr int SIZE_STEP = 2;

  // Gives `view` the family in use at START_SIZE.
  ReadingFont(ReaderApp& app, ReadOnlyTextView* view, QObject* parent = nullptr);

  // Adds to the reading bar: "字号" and the size box, a separator, "字体",
  // the font label and the button "选择字体…".
  void add_controls(QHBoxLayout* row);

  bool _font_available(const QString& name);
  // The first of the preferred families installed, else "Microsoft YaHei".
  QString _pick_font();
  // The chosen family, whether installed or not; else _pick_font().
  QString family_in_use();
  // The state of the choice in the font label.
  void _update_font_label();
  // The size typed in the box (and the family in use) to the reading font;
  // text that is not a size changes nothing.
  void _apply_font();
  // The family dialog; a confirmed choice is used and saved at once.
  void on_select_font();
  // The family the reader chose (config.json's font_family); none when
  // none was ever chosen.
  const std::optional<QString>& chosen_family() const { return chosen_; }

  QSpinBox* spn_font = nullptr;
  QLabel* lbl_font = nullptr;
  QPushButton* btn_font = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void set_family(const QString& family);

  ReaderApp& app_;
  ReadOnlyTextView* view_;
  std::optional<QString> chosen_;
  // The installed families, read once for the lenient test.
  std::optional<QSet<QString>> families_cache_;
};

}  // namespace quillora::app
