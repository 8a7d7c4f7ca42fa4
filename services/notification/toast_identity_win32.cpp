/*
 * Looks up the running program's own path, then lets toast_identity_for choose the identity from
 * it. A failed lookup is returned as an error rather than falling back to either identity.
 */
#include <windows.h>

#include <string>

#include "services/notification/toast_identity.h"
#include "services/notification/winrt_win32.h"
#include "src/base/text.h"

namespace brevanto::notification {
namespace {

// The executable's own path, however long.
Result<std::string> executable_path() {
  std::u16string buffer(MAX_PATH, u'\0');
  for (;;) {
    const DWORD size = static_cast<DWORD>(buffer.size());
    // A successful call need not clear the last error, so a stale ERROR_INSUFFICIENT_BUFFER would
    // make a complete path look cut short.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetModuleFileNameW(nullptr, reinterpret_cast<wchar_t*>(buffer.data()), size);
    const DWORD last_error = GetLastError();
    if (length == 0) {
      return winrt::error("cannot determine the executable's path", HRESULT_FROM_WIN32(last_error));
    }
    // A path that fills the buffer may have been cut short.
    if (length < size && last_error != ERROR_INSUFFICIENT_BUFFER) {
      buffer.resize(length);
      return text::utf16_to_utf8(buffer);
    }
    // Doubling from MAX_PATH (260) gives 520, 1040 and so on up to 33280, where this test ends the
    // loop.
    if (size >= 32768) {  // the longest path Windows has
      return winrt::error("cannot determine the executable's path",
                          HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

Result<std::string> toast_identity(std::string_view app_identifier) {
  auto path = executable_path();
  if (!path) return std::move(path).error();
  return toast_identity_for(*path, app_identifier);
}

}  // namespace brevanto::notification
