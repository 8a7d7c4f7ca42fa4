// The main-thread queue on the GLib main loop: a wake-up is an idle source.
#pragma once

#include "src/shell/main_queue.h"

namespace brevanto::shell::gtk {

class MainQueue final : public shell::MainQueue {
 protected:
  bool request_wake() noexcept override;
};

}  // namespace brevanto::shell::gtk
