// Page zoom from the keyboard and the wheel, as WebView2 gives the Windows program by default:
// Ctrl+plus and Ctrl+minus step through the browser's zoom levels, Ctrl+0 goes back to 100 %,
// and Ctrl with the wheel steps too.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace brevanto::shell::gtk {

enum class ZoomStep { In, Out, Reset };

// The zoom level after one step from `level`: the next of the browser's preset levels (25 % to
// 500 %) above or below it, staying at the ends; 1.0 for Reset.
[[nodiscard]] double next_zoom_level(double level, ZoomStep step) noexcept;

// Connects the keys (on `window`, before the page sees them) and the wheel (on `view`).
void attach_zoom_keys(GtkWindow* window, WebKitWebView* view);

}  // namespace brevanto::shell::gtk
