// The probe's main loop: the GLib main loop on Linux, a message loop on Windows.
#pragma once

namespace brevanto::single_instance::testing {

void run_main_loop();
void quit_main_loop();

}  // namespace brevanto::single_instance::testing
