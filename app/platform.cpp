#include "platform.h"

#include <QGuiApplication>
#include <QPalette>
#include <QScreen>

#include <cerrno>
#include <initializer_list>
#include <utility>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

namespace quillora::app::platform {

#ifdef _WIN32

void enable_dpi_awareness() {
  // SetProcessDpiAwareness lives in shcore.dll, which older systems lack:
  // look it up instead of linking it.
  using SetAwareness = HRESULT(WINAPI*)(int);
  bool done = false;
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    auto set_awareness = reinterpret_cast<SetAwareness>(
        reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
    // 1 is PROCESS_SYSTEM_DPI_AWARE.
    done = set_awareness != nullptr && set_awareness(1) == S_OK;
  }
  if (!done) SetProcessDPIAware();
}

std::optional<QRect> work_area(const QScreen* screen) {
  RECT r{};
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &r, 0)) return std::nullopt;
  // The system answers in device pixels; the window is placed in Qt's
  // logical pixels, which differ by the screen's scale factor.
  const qreal ratio = screen != nullptr && screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
  return QRect(static_cast<int>(r.left / ratio), static_cast<int>(r.top / ratio),
               static_cast<int>((r.right - r.left) / ratio), static_cast<int>((r.bottom - r.top) / ratio));
}

QColor selection_colour() {
  // COLORREF holds red in the low byte, then green, then blue.
  const DWORD c = GetSysColor(COLOR_HIGHLIGHT);
  return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

#else

void enable_dpi_awareness() {}

std::optional<QRect> work_area(const QScreen* screen) {
  if (screen == nullptr) return std::nullopt;
  return screen->availableGeometry();
}

QColor selection_colour() { return QGuiApplication::palette().color(QPalette::Active, QPalette::Highlight); }

#endif

int last_system_error() {
#ifdef _WIN32
  return static_cast<int>(GetLastError());
#else
  return errno;
#endif
}

QString write_failure_reason(int system_code, const QString& system_text) {
  // Qt words a failure with the system's own text for its code, so a code
  // not at hand is found again by comparing texts.
  const QString full = QStringLiteral("磁盘空间不足");
  const QString denied = QStringLiteral("没有写入权限");
  const QString read_only = QStringLiteral("磁盘只读");
#ifdef _WIN32
  const std::initializer_list<std::pair<int, QString>> known = {
      {ERROR_DISK_FULL, full}, {ERROR_HANDLE_DISK_FULL, full}, {ERROR_ACCESS_DENIED, denied},
      {ERROR_WRITE_PROTECT, read_only}};
#else
  const std::initializer_list<std::pair<int, QString>> known = {
      {ENOSPC, full}, {EFBIG, full}, {EDQUOT, full}, {EACCES, denied}, {EPERM, denied}, {EROFS, read_only}};
#endif
  for (const auto& [code, reason] : known) {
    if (system_code == code) return reason;
  }
  for (const auto& [code, reason] : known) {
    if (system_text == qt_error_string(code)) return reason;
  }
  return QStringLiteral("无法写入（%1）").arg(system_text);
}

}  // namespace quillora::app::platform
