// The GTK shell's names for the shared GLib owners (src/base/glib).
#pragma once

#include "src/base/glib/glib_ptr.h"

namespace brevanto::shell::gtk {

using glib::GErrorOwner;
using glib::GObjectPtr;

}  // namespace brevanto::shell::gtk
