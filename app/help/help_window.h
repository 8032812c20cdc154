// The help window: the help document laid out as a heading, the "说明" box
// of paragraphs and links, in a scrollable white column inside a red frame.
// Non-modal; each press of "软件说明" opens one more. UI thread only.
//
// The document's parts come from help_document.h; this file owns only
// their layout, the re-wrapping of the paragraphs as the window is resized,
// and the opening of links.
#pragma once

#include <QWidget>

#include "help/help_document.h"

class QScrollArea;

namespace quillora::app {

class HelpParagraphs;

class HelpWindow : public QWidget {
  Q_OBJECT

 public:
  // A window owned by main_window, sized and centred over it, not shown yet.
  // scale is the display scale of the sizes marked as scaled.
  HelpWindow(const HelpDocument& doc, double scale, QWidget* main_window);

  QScrollArea* area() const { return area_; }
  QWidget* box() const { return box_; }
  HelpParagraphs* paragraphs() const { return paragraphs_; }
  // The width at which the paragraphs wrap now.
  int wrap_width() const { return wrap_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Re-wraps the paragraphs to the box's width, once the box is wider than
  // 100 pixels.
  void _fit_wrap_to_box();
  void _set_wrap(int width);
  // Opens a link through the desktop; only addresses help_link_url accepts
  // are ever offered.
  void _open_link(const QUrl& url);

  double scale_;
  QScrollArea* area_ = nullptr;
  QWidget* box_ = nullptr;
  HelpParagraphs* paragraphs_ = nullptr;
  int wrap_ = 0;
};

}  // namespace quillora::app
