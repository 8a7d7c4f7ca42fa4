/*
 * Runs a GLib main loop on the default context; a quit that comes while no loop exists does
 * nothing.
 */
#include <glib.h>

#include "src/single_instance/tests/probe_loop.h"

namespace brevanto::single_instance::testing {
namespace {
GMainLoop* loop = nullptr;
}

void run_main_loop() {
  loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  loop = nullptr;
}

void quit_main_loop() {
  if (loop) g_main_loop_quit(loop);
}

}  // namespace brevanto::single_instance::testing
