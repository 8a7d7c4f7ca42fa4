/*
 * Pumps the calling thread's messages until quit_main_loop, which must be called on that same
 * thread, ends the loop.
 */
#include <windows.h>

#include "src/single_instance/tests/probe_loop.h"

namespace brevanto::single_instance::testing {

void run_main_loop() {
  MSG message;
  // GetMessageW gives 0 for the quit message and -1 on failure; both end the loop.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void quit_main_loop() { PostQuitMessage(0); }

}  // namespace brevanto::single_instance::testing
