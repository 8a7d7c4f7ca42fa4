// Tells the main thread when the system's network addresses change, for one: a network came
// back. Windows reports the change on one of its own threads; the watch hands it to the main
// thread through the shell's queue. Where the system cannot report changes, it stays silent.
#pragma once

#include <windows.h>

#include <functional>

namespace brevanto::shell::win32 {

class NetworkWatch {
 public:
  using Post = std::function<bool(std::function<void()> task)>;
  // Main thread. `changed` runs on the main thread after each change.
  NetworkWatch(Post post, std::function<void()> changed);
  ~NetworkWatch();
  NetworkWatch(const NetworkWatch&) = delete;
  NetworkWatch& operator=(const NetworkWatch&) = delete;

 private:
  // Asks for the next change (main thread); false where the system cannot tell.
  bool arm() noexcept;
  static void CALLBACK on_signal(void* self, BOOLEAN timed_out) noexcept;

  Post post_;
  std::function<void()> changed_;
  HANDLE event_ = nullptr;
  HANDLE wait_ = nullptr;
  HANDLE notification_ = nullptr;
  OVERLAPPED overlapped_{};
  bool armed_ = false;
};

}  // namespace brevanto::shell::win32
