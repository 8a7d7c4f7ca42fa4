#include <windows.h>

#include "src/base/thread.h"
#include "src/base/trace.h"
#include "src/base/win32/win32.h"

namespace brevanto::thread {
namespace {
// SetThreadDescription exists from Windows 10 1607; older systems (and Wine) may lack it, so
// the name is also kept here for the fatal-error report.
thread_local std::string tls_name;

using SetDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
SetDescriptionFn set_description() {
  static const auto fn = reinterpret_cast<SetDescriptionFn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  return fn;
}
}  // namespace

void set_current_name(std::string_view name) noexcept {
  try {
    tls_name = std::string(name);
    if (auto fn = set_description()) {
      fn(GetCurrentThread(), win32::wide(name).c_str());
    }
  } catch (...) {
    trace::dropped("thread name");
  }
}

std::string current_name() { return tls_name.empty() ? std::string("<unnamed>") : tls_name; }

}  // namespace brevanto::thread
