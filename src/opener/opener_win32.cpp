#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/base/win32/win32.h"
#include "src/opener/external_opener.h"

namespace brevanto::opener {
namespace {

using win32::wide;

Error last_error(const char* what) {
  const DWORD code = GetLastError();
  return make_error(std::string(what) + " failed with error " + std::to_string(code), code);
}

// The execute record: size 112, no flags, no window, no verb unless given, show command 1.
Result<void> run_shell_execute(const std::wstring& file, const std::wstring* parameters,
                               const wchar_t* verb) {
  SHELLEXECUTEINFOW info{};
  static_assert(sizeof(SHELLEXECUTEINFOW) == 112);
  info.cbSize = sizeof info;
  info.fMask = 0;
  info.hwnd = nullptr;
  info.lpVerb = verb;
  info.lpFile = file.c_str();
  info.lpParameters = parameters ? parameters->c_str() : nullptr;
  info.lpDirectory = nullptr;
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) return last_error("ShellExecuteExW");
  return {};
}

// On the main thread, while the window shell's loop runs, the system's launcher runs after the
// current event has been answered: it may start programs and wait for them, and a web engine's
// event must not wait on it (nor see the engine's other events run inside it). The request then
// counts as accepted.
Result<void> shell_execute(const std::wstring& file, const std::wstring* parameters,
                           const wchar_t* verb) {
  std::function<void()> later =
      [file, parameters = parameters ? std::optional(*parameters) : std::optional<std::wstring>(),
       verb] { (void)run_shell_execute(file, parameters ? &*parameters : nullptr, verb); };
  if (win32::post_after_current_event(later)) return {};
  return run_shell_execute(file, parameters, verb);
}

struct ItemListFree {
  void operator()(PIDLIST_ABSOLUTE list) const noexcept { ILFree(list); }
};

// Shows the folder in an Explorer window with the folder itself selected; falls back to the
// "explore" verb when any step fails.
Result<void> open_folder(const std::wstring& path) {
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  std::wstring full;
  if (needed > 0) {
    std::vector<wchar_t> buffer(needed);
    const DWORD written = GetFullPathNameW(path.c_str(), needed, buffer.data(), nullptr);
    if (written > 0 && written < needed) full.assign(buffer.data(), written);
  }
  if (!full.empty()) {
    const HRESULT init = CoInitialize(nullptr);
    std::unique_ptr<ITEMIDLIST, ItemListFree> item(ILCreateFromPathW(full.c_str()));
    HRESULT shown = E_FAIL;
    if (item) {
      PCUITEMID_CHILD_ARRAY selection = nullptr;
      shown = SHOpenFolderAndSelectItems(item.get(), 0, selection, 0);
    }
    item.reset();
    if (SUCCEEDED(init)) CoUninitialize();
    if (SUCCEEDED(shown)) return {};
  }
  return shell_execute(path, nullptr, L"explore");
}

class ShellOpener final : public ExternalOpener {
 public:
  Result<void> open(std::string_view address, std::optional<std::string_view> program) override {
    const std::wstring text = wide(address);
    if (program) {
      const std::wstring file = wide(*program);
      return shell_execute(file, &text, nullptr);
    }
    const DWORD attributes = GetFileAttributesW(text.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return open_folder(text);
    }
    return shell_execute(text, nullptr, nullptr);
  }
};

}  // namespace

std::shared_ptr<ExternalOpener> make_system_opener() { return std::make_shared<ShellOpener>(); }

}  // namespace brevanto::opener
