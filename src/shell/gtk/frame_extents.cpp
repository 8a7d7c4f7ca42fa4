/*
 * Asks an X11 window manager how wide a window's frame will be. request_frame_extents sends a
 * client message to the root window, then polls the answer property through read_extents until it
 * is there or 300 ms have passed. It blocks its thread meanwhile, and callers must be ready to get
 * nothing.
 */
#include "src/shell/gtk/frame_extents.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>

namespace brevanto::shell::gtk {

namespace {

// How long a window manager that offers the request may take to answer it.
constexpr gint64 kAnswerWait = 300 * G_TIME_SPAN_MILLISECOND;

std::optional<FrameExtents> read_extents(Display* display, ::Window xid, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const int status = XGetWindowProperty(display, xid, property, 0, 4, False, XA_CARDINAL, &type,
                                        &format, &count, &after, &data);
  std::optional<FrameExtents> out;
  // A window without the property also reports Success, but with type None, so the type and the
  // count of 4 decide. The order is left, right, top, bottom.
  if (status == Success && type == XA_CARDINAL && format == 32 && count == 4 && data) {
    // Format-32 properties arrive as longs, whatever the size of a long.
    const auto* values = reinterpret_cast<const long*>(data);
    out = FrameExtents{static_cast<int>(values[0]), static_cast<int>(values[1]),
                       static_cast<int>(values[2]), static_cast<int>(values[3])};
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

std::optional<FrameExtents> request_frame_extents(GtkWindow* window) noexcept {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return std::nullopt;
  GdkScreen* screen = gdk_window_get_screen(gdk);
  // Without this check, a window manager that lacks the request would cost the full wait.
  if (!gdk_x11_screen_supports_net_wm_hint(
          screen, gdk_atom_intern_static_string("_NET_REQUEST_FRAME_EXTENTS"))) {
    return std::nullopt;
  }
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  const Atom request = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk),
                                                             "_NET_REQUEST_FRAME_EXTENTS");
  const Atom extents =
      gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdk), "_NET_FRAME_EXTENTS");

  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = xid;
  event.xclient.message_type = request;
  event.xclient.format = 32;
  XSendEvent(display, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  // The answer is a property on the window; it is read directly, so that none of GDK's events
  // are taken from its queue.
  const gint64 end = g_get_monotonic_time() + kAnswerWait;
  for (;;) {
    // XSync pushes the request out and waits until the server has handled it.
    XSync(display, False);
    if (auto found = read_extents(display, xid, extents)) {
      // X gives device pixels: at scale 2, a top of 75 becomes 37, rounded down.
      const int scale = std::max(1, gdk_window_get_scale_factor(gdk));
      return FrameExtents{found->left / scale, found->right / scale, found->top / scale,
                          found->bottom / scale};
    }
    // The time is checked after the read, so the property is read at least once; with 5 ms pauses
    // that makes about 60 reads at most.
    if (g_get_monotonic_time() >= end) return std::nullopt;
    g_usleep(5 * 1000);
  }
}

}  // namespace brevanto::shell::gtk
