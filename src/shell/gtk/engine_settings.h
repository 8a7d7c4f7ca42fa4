// Engine choices for a window that shows one known site, made where the web context is created.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace brevanto::shell::gtk {

// Sets the cache model for a single-site window and starts, while GTK and the window come up,
// what the first load would otherwise start one step after another: the network process and
// the resolution of the application's host. Nothing here is visible to the page.
void prepare_engine(WebKitWebContext* context, std::string_view app_origin) noexcept;

// The name of the cookie store in the browsing-data folder.
inline constexpr const char* kCookieFile = "cookies.sqlite";

// Keeps the browsing profile in `folder` across restarts, as WebView2 keeps its profile folder.
// WebKitGTK 4.1 already keeps local storage, IndexedDB, service-worker registrations and the
// HTTP cache (under the cache folder) on disk, but cookies only in memory unless it is given a
// store: cookies go to an SQLite file there, written as each one changes.
void keep_browsing_data(WebKitWebsiteDataManager* data, const std::string& folder) noexcept;

// Whether the folder of DRM devices (/dev/dri) offers a render node: a GPU that GL can draw
// with. Without one, GL is a software rasteriser.
[[nodiscard]] bool has_render_node(const char* dri_folder) noexcept;

}  // namespace brevanto::shell::gtk
