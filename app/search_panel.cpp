/*
 * Builds the content search's row of controls and turns the user's actions into signals. The panel
 * runs no search itself: the button and the Return key both end in search_requested, and the scope
 * button in choose_scope_requested. The two radio buttons hold the search mode, which mode() reads
 * back as text and _on_mode_change() uses to enable or disable the order and size boxes. The query
 * box is filled from the window's search_history during construction, so that list has to be
 * loaded before the panel is built.
 */
#include "search_panel.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include "reader_app.h"
#include "widget_metrics.h"

namespace quillora::app {

SearchPanel::SearchPanel(ReaderApp& app, QWidget* parent)
    : QGroupBox(QStringLiteral("正文检索面板"), parent), app_(app) {
  setObjectName(QStringLiteral("search_panel"));
  // The widgets below are created without a parent; adding them to this layout makes them children
  // of the panel, which then deletes them.
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(5, 2 + 5, 5, 2 + 5);
  row->setSpacing(0);
  // A narrow window cuts the row at its right end rather than squeezing
  // the library pane: the panel asks for no minimum width of its own.
  row->setSizeConstraint(QLayout::SetNoConstraint);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  auto* query_label = new QLabel(QStringLiteral("搜内容:"));
  query_label->setFixedWidth(chars_wide(query_label, 8));
  row->addWidget(query_label);

  ent_content_query = new QComboBox;
  ent_content_query->setObjectName(QStringLiteral("ent_content_query"));
  ent_content_query->setEditable(true);
  // Otherwise Return would add the typed text to the drop-down list by itself.
  ent_content_query->setInsertPolicy(QComboBox::NoInsert);
  ent_content_query->setFont(QFont(QStringLiteral("Microsoft YaHei"), 11));
  // Bases the box's width on a fixed number of characters, so a long history entry does not widen
  // the row.
  ent_content_query->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  ent_content_query->setMinimumContentsLength(8);
  ent_content_query->addItems(app_.search_history);
  // Adding items to an empty box makes the first one current. Resetting the index lets the panel
  // open with a blank query and the history only in the drop-down.
  ent_content_query->setCurrentIndex(-1);
  ent_content_query->setEditText(QString());
  query_label->setBuddy(ent_content_query);
  // The keyboard lands in the box's line edit, which a screen reader names
  // on its own: it carries the label's text too.
  ent_content_query->setAccessibleName(query_label->text());
  ent_content_query->lineEdit()->setAccessibleName(query_label->text());
  row->addSpacing(2);
  row->addWidget(ent_content_query, 1);
  row->addSpacing(6);

  lbl_scope = new QLabel(QStringLiteral("全库"));
  lbl_scope->setObjectName(QStringLiteral("lbl_scope"));
  lbl_scope->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  lbl_scope->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // A fixed width keeps the controls to the right in place when the scope text changes length.
  lbl_scope->setFixedWidth(chars_wide(lbl_scope, 18));
  row->addWidget(lbl_scope);
  row->addSpacing(2);

  btn_scope = new QPushButton(QStringLiteral("选范围"));
  btn_scope->setObjectName(QStringLiteral("btn_scope"));
  btn_scope->setFixedWidth(chars_wide(btn_scope, 8));
  // The scope shown beside it tells a screen reader what the button changes.
  btn_scope->setAccessibleDescription(QStringLiteral("检索范围"));
  row->addWidget(btn_scope);
  row->addSpacing(6 + 5);

  rad_phrase = new QRadioButton(QStringLiteral("连续短语"));
  rad_unordered = new QRadioButton(QStringLiteral("相邻搜索"));
  modes_ = new QButtonGroup(this);
  modes_->addButton(rad_phrase);
  modes_->addButton(rad_unordered);
  // Checked before buttonToggled is connected, so this does not reach _on_mode_change(); the
  // constructor calls that itself at its end.
  rad_phrase->setChecked(true);
  row->addWidget(rad_phrase);
  row->addSpacing(4);
  row->addWidget(rad_unordered);
  row->addSpacing(4);

  cmb_order = new QComboBox;
  cmb_order->setObjectName(QStringLiteral("cmb_order"));
  cmb_order->addItems({QStringLiteral("正序搜"), QStringLiteral("模糊搜")});
  cmb_order->setAccessibleName(QStringLiteral("词序"));
  cmb_order->setMinimumContentsLength(6);
  cmb_order->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  row->addWidget(cmb_order);
  row->addSpacing(8);

  auto* size_label = new QLabel(QStringLiteral("字数范围"));
  row->addWidget(size_label);
  spn_limit = new QSpinBox;
  spn_limit->setObjectName(QStringLiteral("spn_limit"));
  // The range has to come before the value: a spin box starts with 0 to 99 and would cut 200 down
  // to 99. The arrows move by 50, from 200 to 250 or 150, while a typed 120 is accepted too.
  spn_limit->setRange(50, 1000);
  spn_limit->setSingleStep(50);
  spn_limit->setValue(200);
  spn_limit->setMinimumWidth(chars_wide(spn_limit, 7));
  size_label->setBuddy(spn_limit);
  row->addSpacing(2);
  row->addWidget(spn_limit);
  row->addSpacing(8);

  btn_search_content = new QPushButton(QStringLiteral("搜索"));
  btn_search_content->setObjectName(QStringLiteral("btn_search_content"));
  btn_search_content->setFixedWidth(chars_wide(btn_search_content, 10));
  row->addWidget(btn_search_content);

  // A switch toggles two buttons, one off and one on; reacting only to the one turned on runs the
  // update once.
  connect(modes_, &QButtonGroup::buttonToggled, this, [this](QAbstractButton*, bool on) {
    if (on) _on_mode_change();
  });
  connect(btn_search_content, &QPushButton::clicked, this, &SearchPanel::search_requested);
  connect(ent_content_query->lineEdit(), &QLineEdit::returnPressed, this, &SearchPanel::search_requested);
  connect(btn_scope, &QPushButton::clicked, this, &SearchPanel::choose_scope_requested);
  _on_mode_change();
}

// The radio buttons are the only record of the mode, so there is no separate copy to keep in step.
QString SearchPanel::mode() const {
  return rad_unordered->isChecked() ? QStringLiteral("unordered") : QStringLiteral("phrase");
}

// Reads the mode afresh instead of taking it from the button that toggled, which lets the
// constructor use it for the first state: phrase is checked there, so both boxes start disabled.
void SearchPanel::_on_mode_change() {
  const bool proximity = mode() == QLatin1String("unordered");
  cmb_order->setEnabled(proximity);
  spn_limit->setEnabled(proximity);
}

void SearchPanel::_finish_search_wait(const QString&, double, int64_t, int64_t) {}

void ReaderApp::_handle_search_msg(const Message&) {}

}  // namespace quillora::app
