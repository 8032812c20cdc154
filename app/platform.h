// The few operating-system calls the window makes that Qt does not make for
// it. Each function has its Windows body under _WIN32 and a Qt equivalent
// elsewhere, so the program builds and its tests run on Linux too.
//
// All functions are for the UI thread.
#pragma once

#include <optional>

#include <QColor>
#include <QRect>

class QScreen;

namespace quillora::app::platform {

// Marks the process DPI-aware before any window exists (system DPI aware,
// with the older call as fallback), so that text is drawn at the screen's
// real resolution instead of the system stretching the window's bitmap.
// Failures are ignored. Elsewhere Qt handles the display scale by itself and
// this does nothing.
void enable_dpi_awareness();

// The desktop's work area (the screen without the task bar) in Qt's logical
// coordinates, or nothing when the system cannot say.
std::optional<QRect> work_area(const QScreen* screen);

// The system colour of selected items.
QColor selection_colour();

}  // namespace quillora::app::platform
