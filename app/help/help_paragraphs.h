// The paragraphs of the help box, drawn by one widget.
//
// Each paragraph is plain text wrapped to the widget's width less its side
// margins, left-aligned, one under the other. One widget holds them all:
// a thousand labels took longer to create, polish and show than the whole
// window may take to open. The text is shaped once; the line breaking is
// kept for the last width asked for, and only the paragraphs inside the
// exposed rectangle are painted.
//
// For assistive technology every paragraph is a static text of its own,
// a child of the widget, named by its text, so a screen reader reads the
// box paragraph by paragraph as it would read labels.
#pragma once

#include <memory>
#include <vector>

#include <QHash>
#include <QMargins>
#include <QStringList>
#include <QWidget>

class QTextLayout;

namespace quillora::app {

class HelpParagraphs : public QWidget {
  Q_OBJECT

 public:
  // margins lie around each paragraph's text, inside the widget.
  HelpParagraphs(const QStringList& texts, QMargins margins, QWidget* parent = nullptr);
  ~HelpParagraphs() override;

  int count() const { return static_cast<int>(texts_.size()); }
  const QString& text(int i) const { return texts_.at(i); }
  // Where paragraph i stands, margins included, in this widget's
  // coordinates at its present width.
  QRect paragraph_rect(int i) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // Breaks every paragraph into lines of `width` pixels of text, unless
  // that is the width they are broken at already, and returns the height
  // of them all, margins included.
  int _lay_out(int width) const;
  int _text_width(int widget_width) const;
  // A height for a width without breaking any line: every paragraph's
  // characters taken as squares of the line height.
  int _estimated_height(int text_width) const;

  QStringList texts_;
  QMargins margins_;
  std::vector<std::unique_ptr<QTextLayout>> layouts_;
  // The top of each paragraph and, last, the bottom of the last one, at
  // the width the lines are broken at.
  mutable std::vector<int> tops_;
  mutable int laid_out_width_ = -1;
  bool shown_ = false;
  mutable QHash<int, int> heights_;  // text width -> height of the widget
};

}  // namespace quillora::app
