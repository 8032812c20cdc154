// Rows of buttons that fit Chinese labels: padded buttons, and a row that
// gives back padding, then narrows chosen widgets, when it is short of room.
#pragma once

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace quillora::app {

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

}  // namespace quillora::app
