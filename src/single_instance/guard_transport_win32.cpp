// Windows transport: a named mutex in the logon's namespace, and a hidden top-level window that
// receives WM_COPYDATA. Class, styles, timings and payload are a protocol between builds.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "src/base/text.h"
#include "src/base/win32/win32.h"
#include "src/single_instance/guard_transport.h"

namespace brevanto::single_instance {
namespace {

constexpr DWORD kExStyle = 0x080800A0;   // NOACTIVATE | LAYERED | TOOLWINDOW | TRANSPARENT
constexpr LONG_PTR kStyle = 0x90000000;  // POPUP | VISIBLE, set after creation
constexpr int kLookupAttempts = 40;
constexpr DWORD kLookupPauseMs = 25;
constexpr UINT kSendTimeoutMs = 10000;
static_assert(sizeof(WNDCLASSEXW) == 80);

using UniqueHandle = win32::UniqueKernelHandle;
using win32::UniqueWindow;

struct LocalFreer {
  void operator()(LPWSTR* block) const noexcept { LocalFree(block); }
};

std::u16string to_u16(const wchar_t* text, std::size_t size) {
  return std::u16string(text, text + size);
}

// The handler record, as the window keeps it in its user-data slot.
using RecordSlot = std::shared_ptr<HandlerRecord>;

LRESULT CALLBACK hand_over_window_proc(HWND window, UINT message, WPARAM wparam,
                                       LPARAM lparam) noexcept {
  switch (message) {
    case WM_CREATE: {
      const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
      return 0;
    }
    case WM_DESTROY:
      delete reinterpret_cast<RecordSlot*>(SetWindowLongPtrW(window, GWLP_USERDATA, 0));
      return 0;
    case WM_COPYDATA: {
      const auto* slot =
          reinterpret_cast<const RecordSlot*>(GetWindowLongPtrW(window, GWLP_USERDATA));
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
      if (slot != nullptr && *slot && data != nullptr) {
        const RecordSlot record = *slot;  // the handler may destroy this window
        record->deliver(data->dwData, data->lpData, data->cbData);
      }
      return 1;
    }
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

std::u16string working_directory() {
  const DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::vector<wchar_t> buffer(needed);
  const DWORD size = GetCurrentDirectoryW(needed, buffer.data());
  if (size == 0 || size >= needed) return {};
  return to_u16(buffer.data(), size);
}

// The arguments as the process was started, program path first.
std::vector<std::u16string> process_arguments() {
  std::vector<std::u16string> arguments;
  int count = 0;
  const std::unique_ptr<LPWSTR, LocalFreer> argv(CommandLineToArgvW(GetCommandLineW(), &count));
  if (!argv) return arguments;
  for (int i = 0; i < count; ++i) {
    arguments.push_back(to_u16(argv.get()[i], std::wcslen(argv.get()[i])));
  }
  return arguments;
}

void hand_over(const std::wstring& class_name, const std::wstring& title) {
  HWND window = nullptr;
  for (int attempt = 0; attempt < kLookupAttempts; ++attempt) {
    window = FindWindowW(class_name.c_str(), title.c_str());
    if (window != nullptr) break;
    Sleep(kLookupPauseMs);
  }
  if (window == nullptr) return;

  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  if (process_id != 0) AllowSetForegroundWindow(process_id);

  const std::vector<std::u16string> arguments = process_arguments();
  std::string payload = encode_hand_over(working_directory(), arguments);
  COPYDATASTRUCT data{};
  data.dwData = kHandOverKind;
  data.cbData = static_cast<DWORD>(payload.size());
  data.lpData = payload.data();
  // Delivered, timed out or failed: the second launch ends the same way.
  SendMessageTimeoutW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_NORMAL,
                      kSendTimeoutMs, nullptr);
}

}  // namespace

class GuardHandles {
 public:
  GuardHandles(UniqueHandle mutex, UniqueWindow window)
      : mutex_(std::move(mutex)), window_(std::move(window)) {}
  GuardHandles(const GuardHandles&) = delete;
  GuardHandles& operator=(const GuardHandles&) = delete;
  ~GuardHandles() {
    if (mutex_) ReleaseMutex(mutex_.get());
    mutex_.reset();   // CloseHandle
    window_.reset();  // DestroyWindow; WM_DESTROY frees the handler record
  }

 private:
  UniqueHandle mutex_;
  UniqueWindow window_;
};

GuardStart start_guard(std::string_view identifier, std::shared_ptr<HandlerRecord> record) {
  const GuardNames names = guard_names(identifier);
  const std::wstring lock = win32::wide(names.lock);
  const std::wstring class_name = win32::wide(names.window_class);
  const std::wstring title = win32::wide(names.window_title);

  // No namespace prefix: the mutex lives in the logon's Local\ namespace.
  UniqueHandle mutex(CreateMutexW(nullptr, TRUE, lock.c_str()));
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    mutex.reset();
    hand_over(class_name, title);
    return {};
  }
  // Any other outcome, a failed creation included, makes this the first instance.

  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(WNDCLASSEXW);
  window_class.style = 0;
  window_class.lpfnWndProc = hand_over_window_proc;
  window_class.hInstance = instance;
  window_class.lpszClassName = class_name.c_str();
  (void)RegisterClassExW(&window_class);  // fails harmlessly when registered before

  // WM_CREATE takes the slot into the window, and WM_DESTROY frees it. Creation fails before
  // WM_CREATE or not at all (the procedure never refuses it), so a failure leaves it with us.
  auto slot = std::make_unique<RecordSlot>(std::move(record));
  UniqueWindow window(CreateWindowExW(kExStyle, class_name.c_str(), title.c_str(), 0, 0, 0, 0, 0,
                                      nullptr, nullptr, instance, slot.get()));
  if (window) {
    (void)slot.release();
    SetWindowLongPtrW(window.get(), GWL_STYLE, kStyle);
  }
  return {std::make_shared<GuardHandles>(std::move(mutex), std::move(window))};
}

}  // namespace brevanto::single_instance
