// Stands in for a running Brevanto in the installer's test: it holds the program's
// single-instance mutex and has a main window of the program's window class, both named by the
// program's own constants, and appends what happens to it to the file named by
// BREVANTO_STAND_IN_LOG ("started", "closed", "refused close").
//
// Asked to close (WM_CLOSE) it ends, as the program does, unless BREVANTO_STAND_IN_STAY names a
// file: then it stays until that file exists.
#include <windows.h>

#include <cstdio>
#include <string>

#include "manifest/app_manifest.h"
#include "src/shell/win32/win32_shell.h"
#include "src/shell/win32/win32_support.h"
#include "src/single_instance/hand_over.h"

namespace {

std::wstring environment(const wchar_t* name) {
  wchar_t value[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH * 4);
  return length > 0 && length < MAX_PATH * 4 ? std::wstring(value, length) : std::wstring();
}

void note(const wchar_t* what) {
  const std::wstring log = environment(L"BREVANTO_STAND_IN_LOG");
  if (log.empty()) return;
  if (FILE* f = _wfopen(log.c_str(), L"a")) {
    std::fwprintf(f, L"%ls\n", what);
    std::fclose(f);
  }
}

LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      if (!environment(L"BREVANTO_STAND_IN_STAY").empty()) {
        note(L"refused close");
        return 0;
      }
      note(L"closed");
      DestroyWindow(window);
      return 0;
    case WM_TIMER: {
      const std::wstring stop = environment(L"BREVANTO_STAND_IN_STAY");
      if (!stop.empty() && GetFileAttributesW(stop.c_str()) != INVALID_FILE_ATTRIBUTES) {
        DestroyWindow(window);
      }
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

}  // namespace

int wmain() {
  using namespace brevanto;
  const auto names = single_instance::guard_names(manifest::kIdentifier);
  const std::wstring lock = shell::win32::wide(names.lock);
  HANDLE mutex = CreateMutexW(nullptr, TRUE, lock.c_str());
  if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 2;

  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = window_proc;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = shell::win32::kWindowClass;
  if (!RegisterClassExW(&window_class)) return 3;
  HWND window = CreateWindowExW(0, shell::win32::kWindowClass, L"Brevanto", WS_OVERLAPPEDWINDOW, 0,
                                0, 300, 200, nullptr, nullptr, window_class.hInstance, nullptr);
  if (!window) return 4;
  SetTimer(window, 1, 100, nullptr);
  note(L"started");

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
