// Widths of the window's controls given in characters: n times the width
// of "0" in the control's font, the unit in which the layout of every panel
// gives the widths of labels, boxes and buttons.
#pragma once

#include <QFontMetrics>
#include <QWidget>

namespace quillora::app {

inline int chars_wide(const QWidget* w, int n) { return n * QFontMetrics(w->font()).horizontalAdvance(QLatin1Char('0')); }

}  // namespace quillora::app
