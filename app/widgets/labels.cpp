/*
 * Paints shortened text for one label and makes the other answer to mouse, keyboard and screen
 * reader. All three ways of pressing a LinkLabel end in the same clicked() signal, so a receiver
 * connects once. The first LinkLabel constructed installs the accessibility factory for all of
 * them.
 */
#include "widgets/labels.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace quillora::app {

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

// A width of 1 lets a layout narrow the label below its text; the height stays that of QLabel.
QSize ElidedLabel::minimumSizeHint() const { return QSize(1, QLabel::minimumSizeHint().height()); }

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = contentsRect();
  const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, area.width());
  // Set at each paint, so the tooltip follows the width and goes away once the whole text fits.
  setToolTip(shown == text() ? QString() : text());
  style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                        foregroundRole());
}

namespace {

// What a screen reader sees of a LinkLabel: a link named by its text, with
// the press action that activates it.
class LinkLabelAccessible : public QAccessibleWidget {
 public:
  explicit LinkLabelAccessible(LinkLabel* w) : QAccessibleWidget(w, QAccessible::Link) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) {
      const QString name = widget()->accessibleName();
      // An accessible name set on the widget wins over the text it shows.
      return name.isEmpty() ? static_cast<const QLabel*>(widget())->text() : name;
    }
    return QAccessibleWidget::text(t);
  }
  QStringList actionNames() const override { return {pressAction()}; }
  void doAction(const QString& name) override {
    if (name == pressAction()) emit static_cast<LinkLabel*>(widget())->clicked();
  }
};

QAccessibleInterface* link_label_factory(const QString& class_name, QObject* object) {
  // Qt asks with the class name from the meta-object, so this string has to follow any renaming of
  // the class or namespace. Returning null leaves the object to other factories.
  if (class_name == QLatin1String("quillora::app::LinkLabel") && object != nullptr && object->isWidgetType()) {
    return new LinkLabelAccessible(static_cast<LinkLabel*>(object));
  }
  return nullptr;
}

}  // namespace

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(link_label_factory);
    return true;
  }();
  (void)factory_installed;
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
      emit clicked();
      // Accepted so that the key does not go on to the parent widget.
      event->accept();
      return;
    default:
      QLabel::keyPressEvent(event);
  }
}

void LinkLabel::paintEvent(QPaintEvent* event) {
  // The base paints first, so that the focus frame lies on top.
  QLabel::paintEvent(event);
  if (!hasFocus()) return;
  QPainter painter(this);
  QStyleOptionFocusRect option;
  option.initFrom(this);
  option.backgroundColor = palette().color(QPalette::Window);
  style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    emit clicked();
    event->accept();
    return;
  }
  QLabel::mousePressEvent(event);
}

}  // namespace quillora::app
