// The program's run routine: configures the window shell with the native services in their
// fixed order, builds the compiled-in manifest on a large-stack thread, builds the application
// and hands the main thread to the event loop. It never returns: the process ends with the
// loop's exit status, or at a fatal error.
#pragma once

namespace brevanto::lib {

[[noreturn]] void run_application() noexcept;

}  // namespace brevanto::lib
