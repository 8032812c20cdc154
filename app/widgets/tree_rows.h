// Rows of the program's tree views: one fixed row height for every tree,
// and wheel scrolling by whole rows.
#pragma once

#include <optional>

#include <QPoint>
#include <QProxyStyle>

class QAbstractItemView;
class QContextMenuEvent;
class QObject;
class QTreeWidget;

namespace quillora::app {

// The application's style with a fixed row height for every tree view: one
// height for the library tree, the book-search results and every other tree
// of the program, roomy enough for Chinese text.
class TreeRowStyle : public QProxyStyle {
  Q_OBJECT

 public:
  explicit TreeRowStyle(const QString& base_style_key);

  void set_row_height(int px) { row_height_ = px; }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override;
  // The width of the scroll bars of a view marked by set_scroll_bar_extent.
  int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr) const override;

 private:
  int row_height_ = 0;
};

// Gives the scroll bars of `view` the width px (a vertical bar's width, a
// horizontal bar's height) under TreeRowStyle.
void set_scroll_bar_extent(QAbstractItemView* view, int px);

// Makes the mouse wheel scroll `view` by whole rows: -(delta / 120) rows per
// event, the division rounding toward minus infinity, 120 being one notch,
// positive away from the user. The handler dies with the view.
void scroll_rows_by_wheel(QAbstractItemView* view);

// Where a context menu that `watched` (the tree or its viewport) received
// belongs, in the viewport's coordinates: at the pointer, or, opened from
// the keyboard, at the middle of the current row; nothing when the
// keyboard opened it with no current row.
std::optional<QPoint> context_menu_point(const QTreeWidget* tree, const QObject* watched,
                                         const QContextMenuEvent& event);

}  // namespace quillora::app
