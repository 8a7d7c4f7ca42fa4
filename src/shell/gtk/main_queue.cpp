#include "src/shell/gtk/main_queue.h"

#include <glib.h>

namespace brevanto::shell::gtk {

bool MainQueue::request_wake() noexcept {
  // Always a new idle source, even on the main thread (g_main_context_invoke would run the
  // drain at once there).
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer self) noexcept -> gboolean {
        static_cast<MainQueue*>(self)->drain();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
  return true;
}

}  // namespace brevanto::shell::gtk
