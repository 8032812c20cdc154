// Small widgets and helpers of the window frame.
#pragma once

#include <QLabel>
#include <QList>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QSplitter>

class QAbstractItemView;
class QTreeView;

namespace quillora::app {

// A split whose panes share space gained or lost by fixed weights, whatever
// their sizes at the moment: with weights 1 and 2, growing by 300 px gives
// 100 px to the first pane and 200 px to the second, also after the user
// has dragged the divider. A pane of weight 0 keeps its size. (QSplitter on
// its own shares in proportion to the panes' current sizes.)
class WeightedSplitter : public QSplitter {
  Q_OBJECT

 public:
  explicit WeightedSplitter(Qt::Orientation orientation, QWidget* parent = nullptr);

  // One weight per pane, in pane order.
  void set_weights(QList<int> weights);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<int> weights_;
};

// A push button with some air beside its text: the styles' own margins are
// made for Latin words and crowd a row of Chinese characters.
class PaddedButton : public QPushButton {
  Q_OBJECT

 public:
  static constexpr int MAX_PADDING = 10;  // px on each side

  explicit PaddedButton(const QString& text, QWidget* parent = nullptr);

  void set_padding(int px);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 private:
  int padding_ = MAX_PADDING;
};

// A row of padded buttons and labels. When the row is short of room its
// buttons give back their padding first; only then are the yielding widgets
// narrowed, one after the other in the order given.
class ButtonRow : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  void set_yielding(const QList<QWidget*>& widgets);

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void fit(int width);

  QList<QPointer<QWidget>> yielding_;
};

// A label that shows as much of its text as fits, ending in "…" when cut,
// with the whole text as its tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);

  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A label that acts as a web link: pointing-hand cursor, and clicked() on a
// press of the left button.
class LinkLabel : public QLabel {
  Q_OBJECT

 public:
  explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void clicked();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// The application's style with a fixed row height for every tree view: one
// height for the library tree, the book-search results and every other tree
// of the program, roomy enough for Chinese text.
class TreeRowStyle : public QProxyStyle {
  Q_OBJECT

 public:
  explicit TreeRowStyle(const QString& base_style_key);

  void set_row_height(int px) { row_height_ = px; }
  int row_height() const { return row_height_; }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;

 private:
  int row_height_ = 0;
};

// Makes the mouse wheel scroll `view` by whole rows: -(delta / 120) rows per
// event, the division rounding toward minus infinity, 120 being one notch,
// positive away from the user. The handler dies with the view.
void scroll_rows_by_wheel(QAbstractItemView* view);

}  // namespace quillora::app
