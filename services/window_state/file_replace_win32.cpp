#include <windows.h>

#include <cstdint>
#include <string>

#include "services/window_state/file_replace.h"
#include "src/base/random.h"
#include "src/base/win32/win32.h"

namespace brevanto::window_state {
namespace {

Error last_error(const std::string& what, DWORD code) {
  std::string message = win32::system_message(code);
  if (message.empty()) message = "Windows error " + std::to_string(code);
  return make_error(what + ": " + message, static_cast<std::int64_t>(code));
}

// Deletes the temporary file unless it took the old file's place.
class TemporaryPath {
 public:
  explicit TemporaryPath(std::wstring path) : path_(std::move(path)) {}
  TemporaryPath(const TemporaryPath&) = delete;
  TemporaryPath& operator=(const TemporaryPath&) = delete;
  ~TemporaryPath() {
    if (!committed_) DeleteFileW(path_.c_str());
  }
  [[nodiscard]] const std::wstring& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::wstring path_;
  bool committed_ = false;
};

std::wstring temporary_name(const std::wstring& target) {
  static constexpr wchar_t kHex[] = L"0123456789abcdef";
  std::uint32_t value = random::next_u32();
  std::wstring suffix = L".00000000";
  for (std::size_t i = suffix.size() - 1; i > 0; --i, value >>= 4) suffix[i] = kHex[value & 15];
  return target + suffix;
}

}  // namespace

Result<void> replace_file_contents(const std::filesystem::path& path, std::string_view contents) {
  const std::wstring target = path.wstring();
  const std::string shown = win32::narrow(target);

  // A fresh name in the same folder, so that the final rename stays on one volume.
  std::wstring temp_name;
  HANDLE raw = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 8 && raw == INVALID_HANDLE_VALUE; ++attempt) {
    temp_name = temporary_name(target);
    raw = CreateFileW(temp_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (raw == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (raw == INVALID_HANDLE_VALUE) {
    return last_error("cannot create a temporary file beside " + shown, GetLastError());
  }
  win32::UniqueKernelHandle file(raw);
  TemporaryPath temporary(temp_name);

  const char* data = contents.data();
  std::size_t left = contents.size();
  while (left > 0) {
    const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
    DWORD written = 0;
    if (!WriteFile(file.get(), data, chunk, &written, nullptr)) {
      return last_error("cannot write a temporary file beside " + shown, GetLastError());
    }
    data += written;
    left -= written;
  }
  if (!FlushFileBuffers(file.get())) {
    return last_error("cannot flush a temporary file beside " + shown, GetLastError());
  }
  if (!CloseHandle(file.release())) {
    return last_error("cannot write a temporary file beside " + shown, GetLastError());
  }

  // One rename over the old file, atomic on one volume, and flushed before it returns.
  // (ReplaceFileW is not used: where it cannot finish it may leave the old file under a backup
  // name, or gone, which is the loss this write exists to prevent.)
  if (!MoveFileExW(temporary.path().c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error("cannot replace " + shown, GetLastError());
  }
  temporary.commit();
  return {};
}

}  // namespace brevanto::window_state
