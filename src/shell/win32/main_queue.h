// The main-thread queue on the Win32 message loop: a wake-up is a message to the shell's hidden
// event-target window, whose procedure drains the queue.
#pragma once

#include <windows.h>

#include <atomic>

#include "src/shell/main_queue.h"

namespace brevanto::shell::win32 {

// The message that tells the event-target window to drain the queue.
inline constexpr UINT kDrainMessage = WM_APP + 1;

class MainQueue final : public shell::MainQueue {
 public:
  // The window whose procedure drains the queue (main thread, once it exists).
  void set_target(HWND target) noexcept;

 protected:
  bool request_wake() noexcept override;

 private:
  std::atomic<HWND> target_{nullptr};
};

}  // namespace brevanto::shell::win32
