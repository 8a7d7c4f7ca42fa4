#include "src/shell/gtk/session_end.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <utility>

#include "src/base/glib/glib_ptr.h"
#include "src/base/trace.h"

namespace brevanto::shell::gtk {

namespace {

constexpr char kSessionManager[] = "org.gnome.SessionManager";
constexpr char kSessionManagerPath[] = "/org/gnome/SessionManager";
constexpr char kClientInterface[] = "org.gnome.SessionManager.ClientPrivate";
constexpr char kLogind[] = "org.freedesktop.login1";
constexpr char kLogindPath[] = "/org/freedesktop/login1";
constexpr char kLogindManager[] = "org.freedesktop.login1.Manager";
// How long an answer to the session manager at exit may take.
constexpr int kAnswerTimeoutMs = 2000;

// The X11 I/O error handler has no user data: the one active instance.
std::atomic<SessionEnd*> active{nullptr};

int on_x_io_error(Display*) {
  if (SessionEnd* session = active.load()) session->on_display_lost();
  _exit(1);  // as GDK would, where nobody takes the loss over
}

}  // namespace

SessionEnd::SessionEnd(std::string app_id, Hooks hooks)
    : app_id_(std::move(app_id)), hooks_(std::move(hooks)), cancellable_(g_cancellable_new()) {}

SessionEnd::~SessionEnd() {
  SessionEnd* self = this;
  active.compare_exchange_strong(self, nullptr);
  g_cancellable_cancel(cancellable_);
  g_object_unref(cancellable_);
  for (const guint id : signal_sources_) g_source_remove(id);
  if (session_bus_) {
    if (client_subscription_)
      g_dbus_connection_signal_unsubscribe(session_bus_, client_subscription_);
    g_object_unref(session_bus_);
  }
  if (system_bus_) {
    if (logind_subscription_)
      g_dbus_connection_signal_unsubscribe(system_bus_, logind_subscription_);
    g_object_unref(system_bus_);
  }
  if (shutdown_lock_ >= 0) close(shutdown_lock_);
}

void SessionEnd::start() {
  main_thread_ = std::this_thread::get_id();

  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    signal_sources_.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer self) noexcept -> gboolean {
          static_cast<SessionEnd*>(self)->end_loop();
          return G_SOURCE_CONTINUE;
        },
        this));
  }

  // The display going away. GDK installed its own handler when it opened the display.
  if (GDK_IS_X11_DISPLAY(gdk_display_get_default())) {
    active.store(this);
    XSetIOErrorHandler(on_x_io_error);
  }

  g_bus_get(G_BUS_TYPE_SESSION, cancellable_, on_session_bus, this);
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, on_system_bus, this);
}

void SessionEnd::end_loop() noexcept {
  try {
    if (hooks_.end_loop) hooks_.end_loop();
  } catch (...) {
    trace::dropped("session_end: end_loop");
  }
}

void SessionEnd::on_display_lost() noexcept {
  // Only the main thread may run the exit path. Another thread that met the loss first waits:
  // the main thread meets it on its next read from the display, and the process ends there.
  if (std::this_thread::get_id() != main_thread_) {
    for (;;) pause();
  }
  try {
    if (hooks_.display_lost) hooks_.display_lost();
  } catch (...) {
    trace::dropped("session_end: on_display_lost");
  }
  _exit(0);
}

void SessionEnd::finish() noexcept {
  if (session_bus_ && !client_path_.empty()) {
    if (session_manager_ended_) {
      answer_session_manager();
    } else {
      // Leaving on our own: the session manager must not take it for a crash.
      const glib::VariantPtr reply(g_dbus_connection_call_sync(
          session_bus_, kSessionManager, kSessionManagerPath, kSessionManager, "UnregisterClient",
          g_variant_new("(o)", client_path_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
          kAnswerTimeoutMs, nullptr, nullptr));
    }
    client_path_.clear();
  }
  if (shutdown_lock_ >= 0) {
    close(shutdown_lock_);
    shutdown_lock_ = -1;
  }
}

// ---- The session manager ---------------------------------------------------------------------

void SessionEnd::on_session_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    // No session bus (or this object is gone): there is no session manager to listen to.
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SessionEnd*>(data);
  self->session_bus_ = bus;
  // The startup identifier that a session manager gives the programs it starts; it is its own
  // and is not passed on to programs started from here.
  const char* startup = g_getenv("DESKTOP_AUTOSTART_ID");
  const std::string startup_id = startup ? startup : "";
  g_unsetenv("DESKTOP_AUTOSTART_ID");
  g_dbus_connection_call(
      bus, kSessionManager, kSessionManagerPath, kSessionManager, "RegisterClient",
      g_variant_new("(ss)", self->app_id_.c_str(), startup_id.c_str()), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, self->cancellable_, on_registered, self);
}

void SessionEnd::on_registered(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  // No reply: no session manager on this bus, or the object is gone (cancelled).
  const glib::VariantPtr reply(
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
  if (!reply) return;
  auto* self = static_cast<SessionEnd*>(data);
  const gchar* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  self->client_path_ = path;
  self->client_subscription_ = g_dbus_connection_signal_subscribe(
      self->session_bus_, kSessionManager, kClientInterface, nullptr, self->client_path_.c_str(),
      nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal, self, nullptr);
}

void SessionEnd::on_client_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar* signal, GVariant*, gpointer data) noexcept {
  auto* self = static_cast<SessionEnd*>(data);
  const std::string_view name = signal ? signal : "";
  if (name == "QueryEndSession") {
    // Nothing here ever holds the session up; the loop goes on meanwhile.
    if (self->session_bus_ && !self->client_path_.empty()) {
      g_dbus_connection_call(self->session_bus_, kSessionManager, self->client_path_.c_str(),
                             kClientInterface, "EndSessionResponse",
                             g_variant_new("(bs)", TRUE, ""), nullptr,
                             G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
    }
  } else if (name == "EndSession") {
    // Answered once the exit path has saved everything (finish()).
    self->session_manager_ended_ = true;
    self->end_loop();
  } else if (name == "Stop") {
    self->end_loop();
  }
  // CancelEndSession: nothing was held back, so nothing resumes.
}

void SessionEnd::answer_session_manager() noexcept {
  if (!session_bus_ || client_path_.empty()) return;
  // Waited for: the process ends right after it.
  const glib::VariantPtr reply(g_dbus_connection_call_sync(
      session_bus_, kSessionManager, client_path_.c_str(), kClientInterface, "EndSessionResponse",
      g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerTimeoutMs,
      nullptr, nullptr));
}

// ---- logind ----------------------------------------------------------------------------------

void SessionEnd::on_system_bus(GObject*, GAsyncResult* result, gpointer data) noexcept {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    g_clear_error(&error);
    return;
  }
  auto* self = static_cast<SessionEnd*>(data);
  self->system_bus_ = bus;
  self->logind_subscription_ = g_dbus_connection_signal_subscribe(
      bus, kLogind, kLogindManager, "PrepareForShutdown", kLogindPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_logind_signal, self, nullptr);
  // A delay lock: logind waits (up to its InhibitDelayMaxSec) until it is given back.
  g_dbus_connection_call_with_unix_fd_list(
      bus, kLogind, kLogindPath, kLogindManager, "Inhibit",
      g_variant_new("(ssss)", "shutdown", self->app_id_.c_str(), "Saving the window state",
                    "delay"),
      G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, self->cancellable_,
      on_inhibited, self);
}

void SessionEnd::on_inhibited(GObject* source, GAsyncResult* result, gpointer data) noexcept {
  GUnixFDList* raw_fds = nullptr;
  const glib::VariantPtr reply(g_dbus_connection_call_with_unix_fd_list_finish(
      G_DBUS_CONNECTION(source), &raw_fds, result, nullptr));
  const auto fds = glib::GObjectPtr<GUnixFDList>::adopt(raw_fds);
  // No reply: not allowed, or no logind; the shutdown signal still ends the loop, only without
  // delay.
  if (!reply || !fds) return;
  gint32 index = -1;
  g_variant_get(reply.get(), "(h)", &index);
  const int fd = g_unix_fd_list_get(fds.get(), index, nullptr);
  auto* self = static_cast<SessionEnd*>(data);
  if (self->shutdown_lock_ >= 0) close(self->shutdown_lock_);
  self->shutdown_lock_ = fd;
}

void SessionEnd::on_logind_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                  const gchar*, GVariant* parameters, gpointer data) noexcept {
  gboolean starting = FALSE;
  if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
    g_variant_get(parameters, "(b)", &starting);
  }
  if (starting) static_cast<SessionEnd*>(data)->end_loop();
}

}  // namespace brevanto::shell::gtk
