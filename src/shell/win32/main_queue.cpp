#include "src/shell/win32/main_queue.h"

namespace brevanto::shell::win32 {

void MainQueue::set_target(HWND target) noexcept {
  std::lock_guard lock(mutex_);
  target_ = target;
  if (!tasks_.empty()) wake_locked();
}

void MainQueue::wake_locked() noexcept {
  if (wake_pending_ || target_ == nullptr) return;
  wake_pending_ = PostMessageW(target_, kDrainMessage, 0, 0) != FALSE;
}

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  wake_locked();
  return true;
}

void MainQueue::drain() noexcept {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        wake_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // A task's failure stays with the task.
    }
  }
}

void MainQueue::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  drain();
}

}  // namespace brevanto::shell::win32
