// Dots per inch of a window or a monitor. The per-monitor calls exist from Windows 10 1607 on
// and are looked up at run time; older systems get the system DPI.
#pragma once

#include <windows.h>

namespace brevanto::shell::win32 {

// The DPI of the screen as a whole (96 when it cannot be read).
[[nodiscard]] unsigned system_dpi() noexcept;
// The effective DPI of a monitor.
[[nodiscard]] unsigned monitor_dpi(HMONITOR monitor) noexcept;
// The DPI of the monitor a window is on.
[[nodiscard]] unsigned window_dpi(HWND window) noexcept;
// The outer rectangle that holds `client` with these styles at this DPI.
void adjust_for_dpi(RECT& client, DWORD style, DWORD ex_style, unsigned dpi) noexcept;

}  // namespace brevanto::shell::win32
