/*
 * Chooses, shows and applies the font in which books are read. ReadingFont keeps the reader's
 * choice and a cached set of installed families; FontDialog offers names and hands back the
 * selected one. A size goes from the box's text through typed_font_size to the view, a family from
 * the dialog to the view, the label and the saved settings. The constructor needs no controls, but
 * _update_font_label and _apply_font use widgets that exist only after add_controls has run.
 * Lenient comparisons go through font_key, so names from settings, defaults and the system meet in
 * one form.
 */
#include "panels/reading_font.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include <QEvent>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app_constants.h"
#include "display_numbers.h"
#include "widgets/read_only_text.h"
#include "reader_app.h"
#include "widgets/widget_metrics.h"

namespace quillora::app {

namespace {

const QColor LABEL_GREY(0x55, 0x55, 0x55);    // "#555"
const QColor LABEL_WARNING(0xc6, 0x28, 0x28);  // "#c62828"
// Larger sizes are no reading sizes; they would only make the layout of a
// long book crawl.
constexpr int64_t LARGEST_SIZE = 999;

QString qs(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

FontFamilySource& family_source() {
  static FontFamilySource source;
  return source;
}

void set_label_colour(QLabel* label, const QColor& colour) {
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, colour);
  label->setPalette(p);
}

}  // namespace

// Two names match when their keys are equal: "@Microsoft YaHei" and "microsoft yahei" both give
// "microsoftyahei". Only the "@" signs at the very start go; one further in stays part of the key.
QString font_key(const QString& name) {
  qsizetype at = 0;
  while (at < name.size() && name[at] == QLatin1Char('@')) ++at;
  QString key = name.mid(at);
  key.remove(QLatin1Char(' '));
  return key.toLower();
}

bool font_available(const QString& name, const QSet<QString>& installed) {
  if (name.isEmpty()) return false;
  if (installed.contains(name)) return true;
  const QString key = font_key(name);
  for (const QString& family : installed) {
    if (font_key(family) == key) return true;
  }
  // Alias keys are compared as they stand, so the table must hold them already in font_key's form.
  // The first entry with the key decides: if its family is not installed, later entries with the
  // same key are not tried.
  for (const auto& [alias_key, family] : FONT_NAME_ALIASES) {
    if (qs(alias_key) == key) return installed.contains(qs(family));
  }
  return false;
}

std::optional<int> typed_font_size(const QString& text) {
  const QString t = text.trimmed();
  // Code points rather than UTF-16 units, since some scripts have their digits outside the basic
  // plane, where one digit takes two units.
  const QList<uint> cps = t.toUcs4();
  auto it = cps.begin();
  // One plus sign may lead: "+16" gives 16, a lone "+" gives none. A minus sign is no digit and
  // fails in the loop.
  if (it != cps.end() && *it == '+') ++it;
  if (it == cps.end()) return std::nullopt;
  int64_t value = 0;
  for (; it != cps.end(); ++it) {
    // Decimal digits of any script, as the keyboard of any locale types them.
    if (QChar::category(char32_t(*it)) != QChar::Number_DecimalDigit) return std::nullopt;
    value = value * 10 + QChar::digitValue(char32_t(*it));
    // Tested after each digit, so value is at most 999 before the next multiplication and cannot
    // overflow, however long the text: "1000" goes 1, 10, 100, 1000 and stops there. Leading zeros
    // do no harm: "016" is 16.
    if (value > LARGEST_SIZE) return std::nullopt;
  }
  if (value <= 0) return std::nullopt;
  return static_cast<int>(value);
}

// Affects later calls of installed_font_families; a ReadingFont that has already filled its cache
// keeps the families it has.
void set_font_family_source(FontFamilySource source) { family_source() = std::move(source); }

std::optional<QStringList> installed_font_families() {
  if (family_source()) return family_source()();
  QStringList families = QFontDatabase::families();
  // A font database without a single family is one that could not be read.
  if (families.isEmpty()) return std::nullopt;
  return families;
}

// ---- The family dialog ----

const QStringList FontDialog::FALLBACK_FAMILIES = {QStringLiteral("Microsoft YaHei"), QStringLiteral("SimSun"),
                                                   QStringLiteral("宋体")};

FontDialog::FontDialog(const std::optional<QStringList>& families, const QString& in_use, double scale,
                       QWidget* parent)
    : QDialog(parent) {
  setObjectName(QStringLiteral("font_dialog"));
  setWindowTitle(QStringLiteral("选择字体"));
  resize(static_cast<int>(320 * scale), static_cast<int>(420 * scale));
  setModal(true);

  QStringList names = families ? *families : FALLBACK_FAMILIES;
  // Sorted before the list is filled, because an index into names is used below as a row number.
  std::sort(names.begin(), names.end(), codepoint_less);

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  column->setSpacing(0);

  list = new QListWidget;
  list->setObjectName(QStringLiteral("font_list"));
  list->setAccessibleName(QStringLiteral("字体列表"));
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setUniformItemSizes(true);
  list->setFont(QFont(QStringLiteral("Microsoft YaHei"), 11));
  list->addItems(names);
  column->addWidget(list, 1);

  column->addSpacing(8);
  preview = new QLabel(QStringLiteral("预览文字 Preview 123"));
  preview->setObjectName(QStringLiteral("font_preview"));
  column->addWidget(preview);
  column->addSpacing(8);
  // The preview shows the family in use itself, even when it has no row in the list.
  show_preview(in_use);

  btn_cancel = new QPushButton(QStringLiteral("取消"));
  btn_ok = new QPushButton(QStringLiteral("确定"));
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  row->addWidget(btn_cancel);
  row->addWidget(btn_ok);
  column->addLayout(row);
  btn_ok->setDefault(true);

  // Preselection: the entry that is the family in use, else the first whose
  // key is the same. No alias here: the list shows what the system has.
  int preselect = static_cast<int>(names.indexOf(in_use));
  if (preselect < 0) {
    const QString key = font_key(in_use);
    const auto it = std::find_if(names.cbegin(), names.cend(), [&key](const QString& n) { return font_key(n) == key; });
    if (it != names.cend()) preselect = static_cast<int>(it - names.cbegin());
  }
  if (preselect >= 0) {
    list->setCurrentRow(preselect);
  } else {
    // Nothing is selected, and the keyboard starts at the top.
    list->setCurrentRow(0, QItemSelectionModel::NoUpdate);
  }

  // Connected after the preselection, so that selecting a row above does not replace the preview
  // of the family in use with that of a listed variant of its name.
  connect(list, &QListWidget::itemSelectionChanged, this, [this] {
    if (const auto family = selected()) show_preview(*family);
  });
  connect(btn_ok, &QPushButton::clicked, this, [this] {
    if (selected()) accept();
  });
  connect(btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FontDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (selected()) list->scrollToItem(list->currentItem(), QAbstractItemView::PositionAtCenter);
}

std::optional<QString> FontDialog::selected() const {
  const QList<QListWidgetItem*> items = list->selectedItems();
  if (items.isEmpty()) return std::nullopt;
  return items.front()->text();
}

void FontDialog::show_preview(const QString& family) {
  QFont font(family, PREVIEW_SIZE);
  font.setStyleStrategy(QFont::PreferNoShaping);
  preview->setFont(font);
}

// ---- The reading bar's font controls ----

ReadingFont::ReadingFont(ReaderApp& app, ReadOnlyTextView* view, QObject* parent)
    : QObject(parent), app_(app), view_(view), chosen_(app.loaded_settings().font_family) {
  // A changed copy of the view's own font, so its other properties are kept. With nothing chosen,
  // family_in_use() may already read the installed families here.
  QFont font = view_->font();
  font.setFamily(family_in_use());
  font.setPointSize(START_SIZE);
  view_->setFont(font);
}

void ReadingFont::add_controls(QHBoxLayout* row) {
  auto* size_label = new QLabel(QStringLiteral("字号"));
  row->addWidget(size_label);
  row->addSpacing(4);
  spn_font = new QSpinBox;
  spn_font->setObjectName(QStringLiteral("spn_font"));
  spn_font->setAccessibleName(QStringLiteral("字号"));
  spn_font->setRange(MIN_SIZE, MAX_SIZE);
  spn_font->setSingleStep(SIZE_STEP);
  // Set before the signals are connected below, so this does not run _apply_font; the constructor
  // has given the view the same size.
  spn_font->setValue(START_SIZE);
  // Room for four characters where the box's own hint has room for "48".
  spn_font->setMinimumWidth(spn_font->sizeHint().width() + chars_wide(spn_font, 2));
  size_label->setBuddy(spn_font);
  row->addWidget(spn_font);
  row->addSpacing(8);

  const auto add_separator = [row] {
    auto* line = new QFrame;
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Sunken);
    row->addWidget(line);
  };
  add_separator();
  row->addSpacing(8);

  auto* family_label = new QLabel(QStringLiteral("字体"));
  row->addWidget(family_label);
  row->addSpacing(2);
  lbl_font = new QLabel;
  lbl_font->setObjectName(QStringLiteral("lbl_font"));
  row->addWidget(lbl_font);
  row->addSpacing(4);
  btn_font = new QPushButton(QStringLiteral("选择字体…"));
  btn_font->setObjectName(QStringLiteral("btn_font"));
  family_label->setBuddy(btn_font);
  row->addWidget(btn_font);
  row->addSpacing(8);

  add_separator();

  // The arrows, the wheel and a value the box accepts; every key release,
  // also of a half-typed value the box does not accept yet; and what the
  // box shows once editing ends (it puts back its value then).
  connect(spn_font, &QSpinBox::valueChanged, this, [this] { app_.guarded("字号", [this] { _apply_font(); }); });
  connect(spn_font, &QSpinBox::editingFinished, this, [this] { app_.guarded("字号", [this] { _apply_font(); }); });
  spn_font->installEventFilter(this);
  connect(btn_font, &QPushButton::clicked, this, [this] { app_.guarded("选择字体", [this] { on_select_font(); }); });
}

bool ReadingFont::eventFilter(QObject* watched, QEvent* event) {
  // The key press has changed the text already; the release applies it.
  if (watched == spn_font && event->type() == QEvent::KeyRelease) {
    app_.guarded("字号", [this] { _apply_font(); });
  }
  return QObject::eventFilter(watched, event);
}

bool ReadingFont::_font_available(const QString& name) {
  if (name.isEmpty()) return false;
  if (!families_cache_) {
    const std::optional<QStringList> families = installed_font_families();
    // A system that could not be asked is remembered as an empty set: it is not asked again, and
    // each name then counts as not available, which makes _pick_font end at its fixed name.
    families_cache_ = families ? QSet<QString>(families->cbegin(), families->cend()) : QSet<QString>();
  }
  return font_available(name, *families_cache_);
}

QString ReadingFont::_pick_font() {
  for (std::string_view family : FONT_FAMILIES) {
    if (_font_available(qs(family))) return qs(family);
  }
  return QStringLiteral("Microsoft YaHei");
}

QString ReadingFont::family_in_use() {
  const auto& chosen = chosen_;
  return chosen && !chosen->isEmpty() ? *chosen : _pick_font();
}

void ReadingFont::_update_font_label() {
  const auto& chosen = chosen_;
  if (!chosen || chosen->isEmpty()) {
    lbl_font->setText(QStringLiteral("（空）"));
    set_label_colour(lbl_font, LABEL_GREY);
  } else if (_font_available(*chosen)) {
    lbl_font->setText(*chosen);
    set_label_colour(lbl_font, LABEL_GREY);
  } else {
    lbl_font->setText(QStringLiteral("不存在的字体%1（不可用，请重新选择）").arg(*chosen));
    set_label_colour(lbl_font, LABEL_WARNING);
  }
}

void ReadingFont::_apply_font() {
  // The box's text, not its value: the value lags behind a number that is
  // still being typed, and the range only limits the arrows.
  const std::optional<int> size = typed_font_size(spn_font->text());
  if (!size) return;
  QFont font = view_->font();
  // One change can arrive several times, as valueChanged, key release and editingFinished; the
  // test keeps the repeats from setting the font, and with it laying out the text, again. The
  // family is compared too, so that an unchanged size does not hide a changed family.
  if (font.pointSize() == *size && font.family() == family_in_use()) return;
  // The size may lie below MIN_SIZE: while "24" is typed with a release after each digit, the view
  // gets 2 and then 24.
  font.setPointSize(*size);
  font.setFamily(family_in_use());
  view_->setFont(font);
}

void ReadingFont::set_family(const QString& family) {
  QFont font = view_->font();
  font.setFamily(family);
  view_->setFont(font);
}

void ReadingFont::on_select_font() {
  FontDialog dialog(installed_font_families(), family_in_use(), app_._dpi_scale, &app_);
  if (dialog.exec() != QDialog::Accepted) return;
  const std::optional<QString> family = dialog.selected();
  if (!family) return;
  // Set before the label is refreshed, since _update_font_label reads chosen_ and not the view.
  chosen_ = *family;
  set_family(*family);
  _update_font_label();
  app_._save_font_config(QStringLiteral("阅读字体"));  // a failure leaves the choice in force for this run
}

}  // namespace quillora::app
