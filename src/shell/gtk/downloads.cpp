/*
 * Saves the downloads of one web context under free names in the user's download folder and
 * reports success or failure by desktop notification. WebKit's signals drive it: on_started takes
 * a reference and connects the other handlers, on_decide_destination picks the path, and
 * on_finished reports and lets go. A failed download passes through on_failed first, whose mark in
 * failed_ stops on_finished from announcing success. notify files the server's id in shown_ when
 * the reply comes, and on_action looks the id up there to show the file.
 */
#include "src/shell/gtk/downloads.h"

#include <memory>
#include <system_error>
#include <utility>

#include "src/base/trace.h"
#include "src/platform/known_folders.h"

namespace brevanto::shell::gtk {
namespace {

constexpr const char* kNotifications = "org.freedesktop.Notifications";
constexpr const char* kNotificationsPath = "/org/freedesktop/Notifications";
constexpr const char* kShowAction = "show-in-folder";

// A file name or path that GLib hands over as a URI or as a plain path.
std::filesystem::path path_of(const char* destination) {
  if (!destination) return {};
  if (g_str_has_prefix(destination, "file:")) {
    const glib::CharPtr path(g_filename_from_uri(destination, nullptr, nullptr));
    return path ? std::filesystem::path(path.get()) : std::filesystem::path();
  }
  return destination;
}

std::string failure_text(const GError* error) {
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_DESTINATION)) {
    return "Couldn't save the file in the download folder";
  }
  return "Network issue";
}

// Shows `file` selected in the file manager, or else opens its folder with the default handler.
void show_in_folder(GDBusConnection* bus, const std::filesystem::path& file) {
  struct Request {
    std::string file_uri;
    std::string folder_uri;
  };
  // The call returns before the reply comes, so the strings live on the heap until the callback's
  // unique_ptr frees them.
  auto* request = new Request;
  const auto to_uri = [](const std::filesystem::path& path) {
    const glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    return std::string(uri ? uri.get() : "");
  };
  request->file_uri = to_uri(file);
  request->folder_uri = to_uri(file.parent_path());
  const gchar* items[] = {request->file_uri.c_str(), nullptr};
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", items, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<Request> owned(static_cast<Request*>(data));
        const glib::VariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (reply) return;
        // No file manager service: the folder's default handler. A failure is dropped.
        (void)g_app_info_launch_default_for_uri(owned->folder_uri.c_str(), nullptr, nullptr);
      },
      request);
}

}  // namespace

std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                         std::string_view suggested) {
  // With no slash, find_last_of gives npos and adding 1 wraps to 0, so the whole name is kept;
  // "a/b.txt" gives "b.txt", and "a/" gives an empty name.
  std::string name(suggested.substr(suggested.find_last_of('/') + 1));
  for (char& c : name) {
    if (c == '\0') c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "download";
  const std::filesystem::path plain(name);
  // The number goes before the last extension ("notes.txt" -> "notes (1).txt"); a name that is
  // all extension (".profile") takes it at its end.
  const std::string stem =
      plain.has_extension() && plain.stem() != "" ? plain.stem().string() : name;
  // "README" has no extension, so stem equals name and the result is "README (1)"; "a.tar.gz"
  // splits at its last dot and becomes "a.tar (1).gz".
  const std::string extension = stem == name ? "" : plain.extension().string();
  std::error_code error;
  std::filesystem::path candidate = folder / name;
  // symlink_status does not follow links, so a dangling link also counts as a taken name.
  for (int n = 1; std::filesystem::symlink_status(candidate, error).type() !=
                  std::filesystem::file_type::not_found;
       ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
  }
  return candidate;
}

Downloads::Downloads(WebKitWebContext* context, std::string product_name)
    : context_(context),
      product_name_(std::move(product_name)),
      alive_(std::make_shared<Downloads*>(this)) {
  g_signal_connect(context_, "download-started", G_CALLBACK(on_started), this);
}

// Notification replies may still be on their way; they share the alive_ cell, and nulling it makes
// them leave this object alone. The signal handlers hold a raw pointer instead and must be
// disconnected.
Downloads::~Downloads() {
  *alive_ = nullptr;
  g_signal_handlers_disconnect_by_data(context_, this);
  // Entries left here still hold the reference that on_started took; on_finished removes the
  // others.
  for (WebKitDownload* download : active_) {
    g_signal_handlers_disconnect_by_data(download, this);
    g_object_unref(download);
  }
  if (bus_ && action_subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), action_subscription_);
  }
}

// Connects on the first notification and keeps the connection. A failed attempt stores nothing, so
// the next notification tries again.
GDBusConnection* Downloads::bus() {
  if (bus_) return bus_.get();
  bus_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus_) return nullptr;
  // The null member name lets one subscription bring both ActionInvoked and NotificationClosed to
  // on_action.
  action_subscription_ = g_dbus_connection_signal_subscribe(
      bus_.get(), nullptr, kNotifications, nullptr, kNotificationsPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_action, this, nullptr);
  return bus_.get();
}

void Downloads::on_started(WebKitWebContext*, WebKitDownload* download, gpointer data) noexcept {
  auto* self = static_cast<Downloads*>(data);
  try {
    // Inserting comes first because it can throw: then no reference has been taken and no handler
    // connected. The reference keeps the pointer valid as a key in active_ and failed_ until
    // on_finished or the destructor drops it.
    self->active_.insert(download);
    g_object_ref(download);
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), self);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), self);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), self);
  } catch (...) {
    trace::dropped("downloads: on_started");
  }
}

gboolean Downloads::on_decide_destination(WebKitDownload* download, gchar* suggested,
                                          gpointer) noexcept {
  try {
    auto folder = platform::system_known_folders().get(platform::KnownFolder::Downloads);
    if (!folder) return FALSE;  // the engine's own choice
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    const auto path = free_download_path(*folder, suggested ? suggested : "");
    const glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
    if (!uri) return FALSE;
    // The name was free when free_download_path looked, but another program can take it before the
    // engine creates the file; the download must then fail, not replace that file.
    webkit_download_set_allow_overwrite(download, FALSE);
    webkit_download_set_destination(download, uri.get());
    return TRUE;
  } catch (...) {
    trace::dropped("downloads: on_decide_destination");
    return FALSE;
  }
}

void Downloads::on_failed(WebKitDownload* download, GError* error, gpointer data) noexcept {
  auto* self = static_cast<Downloads*>(data);
  try {
    // Marked before the cancel check, because "finished" follows a cancelled download too and
    // would otherwise announce it as complete.
    self->failed_.insert(download);
    // A download that the program itself stopped is no news to the user.
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
      return;
    }
    auto file = path_of(webkit_download_get_destination(download));
    if (file.empty()) {
      // Failed before a destination was chosen: the name the site suggested, in the folder.
      WebKitURIResponse* response = webkit_download_get_response(download);
      const char* suggested =
          response ? webkit_uri_response_get_suggested_filename(response) : nullptr;
      auto folder = platform::system_known_folders().get(platform::KnownFolder::Downloads);
      file = (folder ? *folder : std::filesystem::path()) /
             std::string(suggested && *suggested ? suggested : "download");
    }
    self->notify("Download failed", file.filename().string() + "\n" + failure_text(error), file);
  } catch (...) {
    trace::dropped("downloads: on_failed");
  }
}

void Downloads::on_finished(WebKitDownload* download, gpointer data) noexcept {
  auto* self = static_cast<Downloads*>(data);
  try {
    // erase both reads the mark and clears it, so a later download at the same address starts
    // without one.
    const bool failed = self->failed_.erase(download) > 0;
    if (!failed) {
      const auto file = path_of(webkit_download_get_destination(download));
      self->notify("Download complete", file.filename().string(), file);
    }
    if (self->active_.erase(download) > 0) {
      g_signal_handlers_disconnect_by_data(download, self);
      g_object_unref(download);
    }
  } catch (...) {
    trace::dropped("downloads: on_finished");
  }
}

void Downloads::notify(const std::string& summary, const std::string& body,
                       const std::filesystem::path& file) {
  GDBusConnection* connection = bus();
  if (!connection) return;  // no session bus: nobody to tell
  // The array is flat, a key followed by its label, so four strings make two actions.
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  // "default" is a click on the notification itself; both show the file.
  for (const char* text : {"default", "Show in folder", kShowAction, "Show in folder"}) {
    g_variant_builder_add(&actions, "s", text);
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  // The category hangs on the exact summary text that on_failed passes; rewording it there alone
  // would mark failures as "transfer.complete".
  g_variant_builder_add(
      &hints, "{sv}", "category",
      g_variant_new_string(summary == "Download failed" ? "transfer.error" : "transfer.complete"));
  struct Pending {
    std::shared_ptr<Downloads*> alive;
    std::filesystem::path file;
  };
  auto* pending = new Pending{alive_, file};
  // In the arguments, 0 replaces no earlier notification and -1 leaves the display time to the
  // server. g_variant_new consumes both builders, so they need no clearing.
  g_dbus_connection_call(
      connection, kNotifications, kNotificationsPath, kNotifications, "Notify",
      g_variant_new("(susssasa{sv}i)", product_name_.c_str(), 0u, "folder-download",
                    summary.c_str(), body.c_str(), &actions, &hints, -1),
      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) noexcept {
        std::unique_ptr<Pending> owned(static_cast<Pending*>(data));
        const glib::VariantPtr reply(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        if (!reply) return;  // no notification server: the file is saved all the same
        guint32 id = 0;
        g_variant_get(reply.get(), "(u)", &id);
        try {
          // The cell outlives the object through Pending's share; null here means the Downloads
          // object is gone, and the id is dropped.
          if (Downloads* self = *owned->alive) self->shown_[id] = owned->file;
        } catch (...) {
          trace::dropped("downloads: notify");
        }
      },
      pending);
}

void Downloads::on_action(GDBusConnection* connection, const gchar*, const gchar*, const gchar*,
                          const gchar* signal, GVariant* parameters, gpointer data) noexcept {
  auto* self = static_cast<Downloads*>(data);
  try {
    // The type is checked first because g_variant_get requires a format that matches the value.
    if (g_strcmp0(signal, "ActionInvoked") == 0 &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
      guint32 id = 0;
      const gchar* action = nullptr;
      g_variant_get(parameters, "(u&s)", &id, &action);
      // An id that notify did not store, such as that of another program's notification, is
      // ignored.
      const auto shown = self->shown_.find(id);
      if (shown != self->shown_.end() &&
          (g_strcmp0(action, kShowAction) == 0 || g_strcmp0(action, "default") == 0)) {
        show_in_folder(connection, shown->second);
      }
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
      guint32 id = 0;
      guint32 reason = 0;
      g_variant_get(parameters, "(uu)", &id, &reason);
      // Forgetting closed ids keeps shown_ from growing and a reused id from finding an old file.
      self->shown_.erase(id);
    }
  } catch (...) {
    trace::dropped("downloads: on_action");
  }
}

}  // namespace brevanto::shell::gtk
