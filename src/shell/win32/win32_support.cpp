/*
 * Turns HRESULTs and Win32 error codes into message text and Error values: last_error feeds
 * hresult_error, which takes its wording from hresult_text.
 */
#include "src/shell/win32/win32_support.h"

#include <cstdio>

namespace brevanto::shell::win32 {

std::string hresult_text(HRESULT hr) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message(buffer ? buffer : L"", length);
  if (buffer) LocalFree(buffer);
  // The code is appended in brackets, so the system message's trailing full stop and line break
  // are cut first.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.pop_back();
  }
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return message.empty() ? std::string(code) : narrow(message) + " (" + code + ")";
}

Error hresult_error(std::string_view what, HRESULT hr) {
  return make_error(std::string(what) + " failed: " + hresult_text(hr),
                    static_cast<std::uint32_t>(hr));
}

Error last_error(std::string_view what) {
  const DWORD code = GetLastError();
  // A last error of 0 would map to S_OK, so E_FAIL stands in for it.
  return hresult_error(what, code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code));
}

}  // namespace brevanto::shell::win32
