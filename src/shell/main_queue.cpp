/*
 * Tasks pass through one locked queue to drain(), which runs them in posting order; one pending
 * wake-up serves however many are queued.
 */
#include "src/shell/main_queue.h"

#include "src/base/trace.h"

namespace brevanto::shell {

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  // A failed request leaves the flag false, so the next post or wake_if_queued() asks again.
  if (!wake_pending_) wake_pending_ = request_wake();
  return true;
}

bool MainQueue::has_tasks() noexcept {
  std::lock_guard lock(mutex_);
  return !tasks_.empty();
}

void MainQueue::wake_if_queued() noexcept {
  std::lock_guard lock(mutex_);
  if (!wake_pending_ && !tasks_.empty()) wake_pending_ = request_wake();
}

void MainQueue::drain() noexcept {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        // Cleared under the lock that saw the queue empty, so a later post requests a new wake-up.
        wake_pending_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    try {
      // Runs without the lock, so a task may itself post.
      task();
    } catch (...) {
      // A task's failure stays with the task.
      trace::dropped("main-thread task");
    }
  }
}

void MainQueue::close() noexcept {
  {
    std::lock_guard lock(mutex_);
    // Set before draining: tasks posted from now on are refused, so the queue can only shrink.
    closed_ = true;
  }
  drain();
}

}  // namespace brevanto::shell
