/*
 * Paints a list of plain-text paragraphs one below the other and exposes them to assistive
 * technology one by one. Each text has its own QTextLayout; breaking these into lines for one
 * width yields the cumulative paragraph tops that sizing, painting and the accessible rectangles
 * all work from. That layout is made on demand and kept until the text width or the font changes.
 * Before the widget is first shown, heights for widths not yet measured are estimated; showing it
 * or finding a different measured height makes the parent layout ask again.
 */
#include "help/help_paragraphs.h"

#include <algorithm>
#include <cmath>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTextLayout>
#include <QTextOption>

namespace quillora::app {
namespace {

// One paragraph as assistive technology sees it: a static text named by
// the paragraph, at the paragraph's place on the screen.
class ParagraphAccessible final : public QAccessibleInterface {
 public:
  ParagraphAccessible(HelpParagraphs* owner, int index) : owner_(owner), index_(index) {}

  bool isValid() const override { return owner_ != nullptr && index_ < owner_->count(); }
  // There is no QObject behind a paragraph, so Qt cannot find or free this interface through one;
  // ParagraphsAccessible holds its registry id instead.
  QObject* object() const override { return nullptr; }
  QWindow* window() const override {
    return owner_ != nullptr ? owner_->window()->windowHandle() : nullptr;
  }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }

  QString text(QAccessible::Text t) const override {
    return t == QAccessible::Name && isValid() ? owner_->text(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}

  HelpParagraphs* owner() const { return owner_; }
  int index() const { return index_; }

  // paragraph_rect is in widget coordinates, while accessibility clients expect screen
  // coordinates, so only the corner is mapped and the size is kept.
  QRect rect() const override {
    if (!isValid()) return {};
    const QRect r = owner_->paragraph_rect(index_);
    return {owner_->mapToGlobal(r.topLeft()), r.size()};
  }
  QAccessible::Role role() const override { return QAccessible::StaticText; }
  QAccessible::State state() const override {
    QAccessible::State s;
    s.readOnly = true;
    if (!isValid() || !owner_->isVisible()) {
      s.invisible = true;
    } else if (!owner_->visibleRegion().intersects(owner_->paragraph_rect(index_))) {
      s.offscreen = true;
    }
    return s;
  }

 private:
  QPointer<HelpParagraphs> owner_;
  int index_;
};

// The widget as assistive technology sees it: a group whose children are
// its paragraphs. The children are made when first asked for and live in
// Qt's registry of interfaces until this one goes.
class ParagraphsAccessible final : public QAccessibleWidget {
 public:
  explicit ParagraphsAccessible(HelpParagraphs* w) : QAccessibleWidget(w, QAccessible::Grouping) {}

  ~ParagraphsAccessible() override {
    // Deleting by id both unregisters and destroys the child, so the map needs to hold ids only.
    for (const QAccessible::Id id : std::as_const(children_)) QAccessible::deleteAccessibleInterface(id);
  }

  int childCount() const override { return paragraphs()->count(); }

  QAccessibleInterface* child(int index) const override {
    if (index < 0 || index >= childCount()) return nullptr;
    // A repeated request has to return the interface already registered; making another would
    // overwrite the stored id and leave the earlier one undeleted.
    if (const auto it = children_.constFind(index); it != children_.constEnd()) {
      return QAccessible::accessibleInterface(it.value());
    }
    auto* made = new ParagraphAccessible(paragraphs(), index);
    children_.insert(index, QAccessible::registerAccessibleInterface(made));
    return made;
  }

  int indexOfChild(const QAccessibleInterface* child) const override {
    const auto* p = dynamic_cast<const ParagraphAccessible*>(child);
    return p != nullptr && p->owner() == paragraphs() ? p->index() : -1;
  }

  QAccessibleInterface* childAt(int x, int y) const override {
    const QPoint at = paragraphs()->mapFromGlobal(QPoint(x, y));
    for (int i = 0; i < childCount(); ++i) {
      if (paragraphs()->paragraph_rect(i).contains(at)) return child(i);
    }
    return nullptr;
  }

 private:
  HelpParagraphs* paragraphs() const { return static_cast<HelpParagraphs*>(widget()); }

  mutable QHash<int, QAccessible::Id> children_;
};

// Qt offers each installed factory a class name and an object; returning null for other classes
// lets the search go on to the next factory.
QAccessibleInterface* paragraphs_accessible(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(HelpParagraphs::staticMetaObject.className())) {
    if (auto* w = qobject_cast<HelpParagraphs*>(object)) return new ParagraphsAccessible(w);
  }
  return nullptr;
}

}  // namespace

HelpParagraphs::HelpParagraphs(const QStringList& texts, QMargins margins, QWidget* parent)
    : QWidget(parent), texts_(texts), margins_(margins) {
  // Factories are global to the process, so the static initialiser installs this one once, however
  // many widgets are made.
  static const bool factory_installed = [] {
    QAccessible::installFactory(paragraphs_accessible);
    return true;
  }();
  (void)factory_installed;

  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  QTextOption option(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layouts_.reserve(texts_.size());
  for (const QString& text : std::as_const(texts_)) {
    auto layout = std::make_unique<QTextLayout>(text, font());
    layout->setTextOption(option);
    // Without the cache QTextLayout drops most of its shaping data at endLayout and would have to
    // rebuild it for drawing.
    layout->setCacheEnabled(true);
    layouts_.push_back(std::move(layout));
  }
}

HelpParagraphs::~HelpParagraphs() = default;

int HelpParagraphs::_text_width(int widget_width) const {
  // At least 1, which keeps the division in _estimated_height valid and never matches the -1 that
  // changeEvent stores as "not laid out".
  return std::max(1, widget_width - margins_.left() - margins_.right());
}

int HelpParagraphs::_lay_out(int width) const {
  if (width == laid_out_width_) return tops_.back();
  // tops_ holds one entry more than there are paragraphs: paragraph i spans tops_[i] to tops_[i +
  // 1], and the last entry is the total height, 0 for an empty list.
  tops_.assign(1, 0);
  tops_.reserve(layouts_.size() + 1);
  int y = 0;
  for (const auto& layout : layouts_) {
    layout->beginLayout();
    qreal height = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
      line.setLineWidth(width);
      line.setPosition(QPointF(0, height));
      height += line.height();
    }
    layout->endLayout();
    // Rounded up so that each paragraph starts on a whole pixel without cutting the one above:
    // margins of 4 and 4 around 37.2 of text give 4 + 38 + 4 = 46.
    y += margins_.top() + static_cast<int>(std::ceil(height)) + margins_.bottom();
    tops_.push_back(y);
  }
  laid_out_width_ = width;
  // Keyed by text width, margins already taken off. Only measured heights enter the map, never
  // estimates.
  heights_.insert(width, y);
  return y;
}

int HelpParagraphs::heightForWidth(int width) const {
  const int text_width = _text_width(width);
  if (text_width == laid_out_width_) return tops_.back();
  if (const auto it = heights_.constFind(text_width); it != heights_.constEnd()) return it.value();
  // Layouts try out widths the widget may never have, several times as a
  // window opens or is resized. Breaking a long document into lines for
  // each would take longer than the opening itself: only the width the
  // widget has is measured, any other is guessed, and a widget given a
  // height that differs from the one measured asks to be placed again.
  if (!shown_ || width != this->width()) return _estimated_height(text_width);
  return _lay_out(text_width);
}

QSize HelpParagraphs::sizeHint() const {
  const int width = std::min(maximumWidth(), margins_.left() + 500 + margins_.right());
  return {width, heightForWidth(width)};
}

int HelpParagraphs::_estimated_height(int text_width) const {
  const QFontMetrics metrics(font());
  qint64 height = 0;
  for (const QString& text : texts_) {
    // Takes each character to be as wide as the font is high and rounds up: 101 characters at
    // height 20 in a width of 500 give (2020 + 499) / 500 = 5 lines. An empty text still counts as
    // one. The 64-bit sums are capped at Qt's largest widget size before narrowing to int.
    const qint64 lines = std::max<qint64>(1, (qint64{text.size()} * metrics.height() + text_width - 1) / text_width);
    height += margins_.top() + lines * metrics.lineSpacing() + margins_.bottom();
  }
  return static_cast<int>(std::min<qint64>(height, QWIDGETSIZE_MAX));
}

QSize HelpParagraphs::minimumSizeHint() const {
  if (layouts_.empty()) return {0, 0};
  const int line = QFontMetrics(font()).height();
  return {margins_.left() + line + margins_.right(), margins_.top() + line + margins_.bottom()};
}

QRect HelpParagraphs::paragraph_rect(int i) const {
  // The layouts may still be broken for another width, or not at all, so tops_ is brought up to
  // date before it is read.
  _lay_out(_text_width(width()));
  return {0, tops_.at(i), width(), tops_.at(i + 1) - tops_.at(i)};
}

void HelpParagraphs::showEvent(QShowEvent* event) {
  if (!shown_) {
    // From here on heightForWidth measures the current width, so the size obtained from estimates
    // has to be asked for again.
    shown_ = true;
    updateGeometry();
  }
  QWidget::showEvent(event);
}

void HelpParagraphs::resizeEvent(QResizeEvent* event) {
  // Asking only when the heights differ ends the exchange with the parent layout once the measured
  // height has been granted.
  if (shown_ && height() != _lay_out(_text_width(width()))) updateGeometry();
  QWidget::resizeEvent(event);
}

void HelpParagraphs::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    for (const auto& layout : layouts_) layout->setFont(font());
    // Both the current layout and the remembered heights belong to the old font; keeping either
    // would return stale heights for a width seen before.
    laid_out_width_ = -1;
    heights_.clear();
    updateGeometry();
  }
  QWidget::changeEvent(event);
}

void HelpParagraphs::paintEvent(QPaintEvent* event) {
  if (layouts_.empty()) return;
  _lay_out(_text_width(width()));
  const QRect exposed = event->rect();
  // The first paragraph whose bottom lies below the exposed top.
  const auto first = std::upper_bound(tops_.begin() + 1, tops_.end(), exposed.top());
  QPainter painter(this);
  painter.setPen(palette().color(foregroundRole()));
  // With tops_ of 0, 30, 70, 100 and an exposed top of 30, the search finds 70 at index 2, so
  // drawing starts at paragraph 1, which spans 30 to 69. An exposed area below the last paragraph
  // gives an index equal to the size, and nothing is drawn.
  for (auto i = static_cast<size_t>(first - tops_.begin()) - 1; i < layouts_.size(); ++i) {
    if (tops_[i] > exposed.bottom()) break;
    layouts_[i]->draw(&painter, QPointF(margins_.left(), tops_[i] + margins_.top()));
  }
}

}  // namespace quillora::app
