// The few operating-system calls the window makes that Qt does not make for
// it. Each function has its Windows body under _WIN32 and a Qt equivalent
// elsewhere, so the program builds and its tests run on Linux too.
//
// All functions are for the UI thread.
#pragma once

#include <optional>

#include <QColor>
#include <QRect>
#include <QString>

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

// The code of the system call that failed last on this thread: errno, or
// GetLastError on Windows. Read it at once after the failing call.
int last_system_error();

// Why a file could not be written, in the user's words, from the code of
// the failure (last_system_error) or else the system's text of it
// (QFileDevice::errorString): "磁盘空间不足" for a full disk or a file past
// the size the system allows, "没有写入权限", "磁盘只读"; any other failure
// as "无法写入（{system text}）".
QString write_failure_reason(int system_code, const QString& system_text);

}  // namespace quillora::app::platform
