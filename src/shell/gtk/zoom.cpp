#include "src/shell/gtk/zoom.h"

#include <gdk/gdkkeysyms.h>

#include <array>

namespace brevanto::shell::gtk {
namespace {

// Chromium's preset zoom levels, which Edge's WebView2 steps through.
constexpr std::array kLevels{0.25, 0.33, 0.5,  0.67, 0.75, 0.8, 0.9, 1.0, 1.1,
                             1.25, 1.5,  1.75, 2.0,  2.5,  3.0, 4.0, 5.0};
// Levels closer than this count as equal (a level set from elsewhere may be off by rounding).
constexpr double kSlack = 0.001;

void apply(WebKitWebView* view, ZoomStep step) {
  webkit_web_view_set_zoom_level(view, next_zoom_level(webkit_web_view_get_zoom_level(view), step));
}

gboolean on_key_press(GtkWidget*, GdkEventKey* event, gpointer view) noexcept {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK && modifiers != (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) {
    return FALSE;
  }
  switch (event->keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      apply(WEBKIT_WEB_VIEW(view), ZoomStep::In);
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      apply(WEBKIT_WEB_VIEW(view), ZoomStep::Out);
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
    case GDK_KEY_KP_Insert:
      if (modifiers != GDK_CONTROL_MASK) return FALSE;
      apply(WEBKIT_WEB_VIEW(view), ZoomStep::Reset);
      return TRUE;
    default:
      return FALSE;
  }
}

gboolean on_scroll(GtkWidget* widget, GdkEventScroll* event, gpointer) noexcept {
  if ((event->state & gtk_accelerator_get_default_mod_mask()) != GDK_CONTROL_MASK) return FALSE;
  auto* view = WEBKIT_WEB_VIEW(widget);
  switch (event->direction) {
    case GDK_SCROLL_UP:
      apply(view, ZoomStep::In);
      return TRUE;
    case GDK_SCROLL_DOWN:
      apply(view, ZoomStep::Out);
      return TRUE;
    case GDK_SCROLL_SMOOTH:
      if (event->delta_y < 0) apply(view, ZoomStep::In);
      if (event->delta_y > 0) apply(view, ZoomStep::Out);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

double next_zoom_level(double level, ZoomStep step) noexcept {
  switch (step) {
    case ZoomStep::Reset:
      return 1.0;
    case ZoomStep::In:
      for (const double preset : kLevels) {
        if (preset > level + kSlack) return preset;
      }
      return kLevels.back();
    case ZoomStep::Out:
      for (auto it = kLevels.rbegin(); it != kLevels.rend(); ++it) {
        if (*it < level - kSlack) return *it;
      }
      return kLevels.front();
  }
  return level;
}

void attach_zoom_keys(GtkWindow* window, WebKitWebView* view) {
  // Both handlers run before the widgets' own (the signals run their class handlers last), so
  // the page never sees these keys, as in the Windows engine.
  g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), view);
  gtk_widget_add_events(GTK_WIDGET(view), GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
  g_signal_connect(view, "scroll-event", G_CALLBACK(on_scroll), nullptr);
}

}  // namespace brevanto::shell::gtk
