// The default program of every scheme the end-to-end cases register: records the address it
// was started with in the stand-in's log, and ends with the program that started it.
#include <windows.h>

#include <tlhelp32.h>

#include <string>

namespace {

std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR command_line, int) {
  std::wstring address = command_line ? command_line : L"";
  if (address.size() >= 2 && address.front() == L'"' && address.back() == L'"') {
    address = address.substr(1, address.size() - 2);
  }
  wchar_t log[4096];
  const DWORD length = GetEnvironmentVariableW(L"BREVANTO_STANDIN_LOG", log, 4096);
  if (length > 0 && length < 4096) {
    const HANDLE file = CreateFileW(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      std::string line = "open\t";
      for (char c : utf8(address)) {
        if (c == '\t' || c == '\n' || c == '\r' || c == '\\') {
          line += '\\';
          line += c == '\t' ? 't' : c == '\n' ? 'n' : c == '\r' ? 'r' : '\\';
        } else {
          line += c;
        }
      }
      line += '\n';
      DWORD written = 0;
      WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
      CloseHandle(file);
    }
  }
  // Stays until the program that started it ends (at most a minute), so that the stand-in sees
  // whether it was started while one of the engine's events was waiting.
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  DWORD parent = 0;
  if (snapshot != INVALID_HANDLE_VALUE) {
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
      if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
  }
  if (const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, parent)) {
    WaitForSingleObject(process, 60000);
    CloseHandle(process);
  }
  return 0;
}
