/*
 * Turns Windows error codes into text and Error values, and keeps the process-wide hook that puts
 * work off until the main thread's current event is over. The error helpers stack: last_error
 * forms an HRESULT, hresult_error adds the caller's words, and hresult_text joins the system's
 * wording to the code. The hook is shared state behind a mutex, set by one function and used by
 * another.
 */
#include "src/base/win32/win32.h"

#include <cstdio>
#include <memory>
#include <mutex>
#include <utility>

namespace brevanto::win32 {
namespace {

struct LocalFreeDeleter {
  void operator()(wchar_t* p) const noexcept { LocalFree(p); }
};

}  // namespace

std::string system_message(DWORD code) {
  wchar_t* raw = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&raw), 0, nullptr);
  // The system allocated this buffer, so it is owned before the early return and freed with
  // LocalFree, not delete.
  const std::unique_ptr<wchar_t, LocalFreeDeleter> owned(raw);
  if (length == 0 || !owned) return {};
  std::wstring_view message(owned.get(), length);
  // The system's messages end in a line break, most of them after a full stop.
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' ||
                              message.back() == L' ' || message.back() == L'.')) {
    message.remove_suffix(1);
  }
  return narrow(message);
}

std::string hresult_text(HRESULT hr) {
  const std::string message = system_message(static_cast<DWORD>(hr));
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return message.empty() ? std::string(code) : message + " (" + code + ")";
}

Error hresult_error(std::string_view what, HRESULT hr) {
  return make_error(std::string(what) + " failed: " + hresult_text(hr),
                    static_cast<std::uint32_t>(hr));
}

Error last_error(std::string_view what) {
  // Code 0 would map to S_OK and make a failure look like success, so it becomes E_FAIL; code 5
  // becomes 0x80070005.
  const DWORD code = GetLastError();
  return hresult_error(what, code == 0 ? E_FAIL : HRESULT_FROM_WIN32(code));
}

namespace {

struct Poster {
  std::mutex mutex;
  DWORD thread = 0;
  MainThreadPoster post;
};

Poster& poster() {
  static Poster* p = new Poster();  // used until the process ends
  return *p;
}

}  // namespace

void set_main_thread_poster(DWORD main_thread, MainThreadPoster post) {
  Poster& p = poster();
  std::lock_guard lock(p.mutex);
  p.thread = main_thread;
  p.post = std::move(post);
}

bool post_after_current_event(std::function<void()>& task) {
  Poster& p = poster();
  MainThreadPoster post;
  {
    std::lock_guard lock(p.mutex);
    if (!p.post || p.thread != GetCurrentThreadId()) return false;
    // Copied so that the poster runs unlocked; one that called set_main_thread_poster would
    // otherwise deadlock.
    post = p.post;
  }
  // The poster gets a copy, so after a refusal the caller still holds a task it can run.
  if (!post(task)) return false;
  task = nullptr;
  return true;
}

}  // namespace brevanto::win32
