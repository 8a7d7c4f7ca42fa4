/*
 * Wakes the main thread by posting a message to the target window; without a target the request
 * reports failure.
 */
#include "src/shell/win32/main_queue.h"

namespace brevanto::shell::win32 {

void MainQueue::set_target(HWND target) noexcept {
  target_.store(target);
  wake_if_queued();
}

bool MainQueue::request_wake() noexcept {
  const HWND target = target_.load();
  return target != nullptr && PostMessageW(target, kDrainMessage, 0, 0) != FALSE;
}

}  // namespace brevanto::shell::win32
