#include "src/shell/gtk/main_queue.h"

#include <glib.h>

namespace brevanto::shell::gtk {

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (!wake_pending_) {
    wake_pending_ = true;
    // Always a new idle source, even on the main thread: the task must not run inside post(),
    // whose caller may hold a lock (and this one is held).
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) noexcept -> gboolean {
          static_cast<MainQueue*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
  }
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

}  // namespace brevanto::shell::gtk
