/*
 * Finds the DPI of the system, a monitor or a window, and grows a client rectangle to the outer
 * size of its window. The per-monitor calls are looked up by name at run time, so the program
 * still starts where Windows lacks them. A call that was not found stays null, and each function
 * tests for that before it falls back to an older call.
 */
#include "src/shell/win32/dpi.h"

#include <shellscalingapi.h>

namespace brevanto::shell::win32 {

namespace {

struct DpiApi {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  using AdjustForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
  using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, MONITOR_DPI_TYPE, UINT*, UINT*);
  GetDpiForWindowFn get_dpi_for_window = nullptr;
  AdjustForDpiFn adjust_for_dpi = nullptr;
  GetDpiForMonitorFn get_dpi_for_monitor = nullptr;

  static const DpiApi& get() {
    // Initialised once, even when threads race to the first call; afterwards the table is only
    // read.
    static const DpiApi api = [] {
      DpiApi loaded;
      if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
        loaded.get_dpi_for_window = reinterpret_cast<GetDpiForWindowFn>(
            reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
        loaded.adjust_for_dpi = reinterpret_cast<AdjustForDpiFn>(
            reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
      }
      // Kept loaded for the life of the process, as the system keeps it anyway.
      if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
        loaded.get_dpi_for_monitor = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "GetDpiForMonitor")));
      }
      return loaded;
    }();
    return api;
  }
};

}  // namespace

unsigned system_dpi() noexcept {
  HDC screen = GetDC(nullptr);
  const int dpi = screen ? GetDeviceCaps(screen, LOGPIXELSX) : 96;
  if (screen) ReleaseDC(nullptr, screen);
  // 96 is the DPI of 100% scaling, so callers can divide by it: 144 gives 1.5.
  return dpi > 0 ? static_cast<unsigned>(dpi) : 96;
}

unsigned monitor_dpi(HMONITOR monitor) noexcept {
  const auto& api = DpiApi::get();
  UINT x = 0;
  UINT y = 0;
  if (api.get_dpi_for_monitor &&
      SUCCEEDED(api.get_dpi_for_monitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) {
    return x;
  }
  return system_dpi();
}

unsigned window_dpi(HWND window) noexcept {
  const auto& api = DpiApi::get();
  if (window && api.get_dpi_for_window) {
    const UINT value = api.get_dpi_for_window(window);
    // Zero means an invalid window.
    if (value > 0) return value;
  }
  return system_dpi();
}

void adjust_for_dpi(RECT& client, DWORD style, DWORD ex_style, unsigned dpi) noexcept {
  const auto& api = DpiApi::get();
  // The rectangle grows outwards: a client area at 0,0 gets a negative top under a caption. FALSE
  // means no menu bar is counted.
  if (api.adjust_for_dpi) {
    api.adjust_for_dpi(&client, style, FALSE, ex_style, dpi);
  } else {
    AdjustWindowRectEx(&client, style, FALSE, ex_style);
  }
}

}  // namespace brevanto::shell::win32
