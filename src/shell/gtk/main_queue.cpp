#include "src/shell/gtk/main_queue.h"

#include <glib.h>

namespace brevanto::shell::gtk {

bool MainQueue::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  tasks_.push_back(std::move(task));
  if (!wake_pending_) {
    wake_pending_ = true;
    g_main_context_invoke(
        nullptr,
        [](gpointer self) noexcept -> gboolean {
          static_cast<MainQueue*>(self)->drain();
          return G_SOURCE_REMOVE;
        },
        this);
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
