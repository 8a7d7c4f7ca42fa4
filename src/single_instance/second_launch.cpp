#include "src/single_instance/second_launch.h"

#include "src/base/trace.h"
#include "src/shell/application.h"
#include "src/single_instance/hand_over.h"

namespace brevanto::single_instance {

void SecondLaunchHandler::operator()(shell::Application& app, const std::vector<std::string>&,
                                     const std::string&) const {
  const auto window = app.window("main");
  if (!window) return;
  // Bringing the window back is best effort: a step that fails does not stop the next.
  (void)window->unminimize();
  (void)window->show();
  (void)window->set_focus();
}

void HandlerRecord::deliver(std::uint64_t kind, const void* data, std::size_t size) noexcept {
  try {
    auto request = decode_hand_over(kind, data, size);
    if (!request || !callback_) return;
    callback_(app_, request->arguments, request->working_directory);
  } catch (...) {
    // Runs inside a window procedure or a main-loop callback: nothing may escape.
    trace::dropped("second launch");
  }
}

}  // namespace brevanto::single_instance
