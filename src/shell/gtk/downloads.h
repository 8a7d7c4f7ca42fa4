// Downloads the page starts, as a user of the Windows program sees them: saved into the user's
// download folder under the name the site suggests (never over an existing file), and told by a
// desktop notification when each one finishes or fails, with a button that shows the file in its
// folder. The notification goes to the freedesktop notification server over D-Bus.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "src/shell/gtk/gobject_ptr.h"

namespace brevanto::shell::gtk {

// A path in `folder` for a file the site suggests calling `suggested`: only its last path
// component, "download" when nothing usable is left, and when that name is taken the first free
// "name (1).ext", "name (2).ext", ... as browsers name them.
[[nodiscard]] std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                                       std::string_view suggested);

class Downloads {
 public:
  // Watches every download of `context`; `product_name` names the program in notifications.
  Downloads(WebKitWebContext* context, std::string product_name);
  ~Downloads();
  Downloads(const Downloads&) = delete;
  Downloads& operator=(const Downloads&) = delete;

 private:
  static void on_started(WebKitWebContext* context, WebKitDownload* download,
                         gpointer self) noexcept;
  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                        gpointer self) noexcept;
  static void on_failed(WebKitDownload* download, GError* error, gpointer self) noexcept;
  static void on_finished(WebKitDownload* download, gpointer self) noexcept;
  static void on_action(GDBusConnection* connection, const gchar* sender, const gchar* path,
                        const gchar* interface, const gchar* signal, GVariant* parameters,
                        gpointer self) noexcept;

  // Tells the user; `file` is the saved (or partly saved) file.
  void notify(const std::string& summary, const std::string& body,
              const std::filesystem::path& file);
  [[nodiscard]] GDBusConnection* bus();

  WebKitWebContext* context_;
  std::string product_name_;
  GObjectPtr<GDBusConnection> bus_;
  guint action_subscription_ = 0;
  std::set<WebKitDownload*> active_;  // each holds a reference until it finishes
  std::set<WebKitDownload*> failed_;
  // Notifications on screen, by the server's id: the file each one is about.
  std::map<guint32, std::filesystem::path> shown_;
  // Lives while the object does; the D-Bus replies check it before touching `this`.
  std::shared_ptr<Downloads*> alive_;
};

}  // namespace brevanto::shell::gtk
