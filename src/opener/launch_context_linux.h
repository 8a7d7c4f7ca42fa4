// Linux: the launch context for the programs the opener starts. A program with windows (the GTK
// shell) supplies one tied to its display and to the user's last input, so that the started
// program gets a startup id or activation token and may come forward under focus-stealing
// prevention. Without a source, or off the main thread, programs start without a context.
#pragma once

#include <gio/gio.h>

namespace brevanto::opener {

// Returns a new reference, or null. Called only on the thread that runs the main loop.
using LaunchContextSource = GAppLaunchContext* (*)();

// Set once, on the main thread, before the loop runs.
void set_launch_context_source(LaunchContextSource source);

}  // namespace brevanto::opener
