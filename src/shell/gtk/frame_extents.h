// The size of the frame that the window manager puts around a top-level window, known before
// the window is first shown, so that the frame and not only the client area can be placed.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace brevanto::shell::gtk {

// Frame widths in GTK's logical pixels.
struct FrameExtents {
  int left = 0;
  int right = 0;
  int top = 0;
  int bottom = 0;
};

// Asks the window manager what frame it will give `window` (realised, not yet mapped): the
// EWMH _NET_REQUEST_FRAME_EXTENTS request, answered in the window's _NET_FRAME_EXTENTS property.
// Nothing when the display is not X11, no window manager runs, it does not offer the request,
// or it does not answer within a short wait.
[[nodiscard]] std::optional<FrameExtents> request_frame_extents(GtkWindow* window) noexcept;

}  // namespace brevanto::shell::gtk
