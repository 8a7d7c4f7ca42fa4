// Toasts on Linux desktops: the freedesktop.org desktop notification service on the session bus
// (org.freedesktop.Notifications), spoken through GIO's GDBus.
//
// One thread owns a private bus connection and a main context of its own: every bus call is
// made there, and the server's signals are dispatched there. Notify is called synchronously on
// that thread and its id recorded before the thread returns to its loop, so a click that
// follows at once can never overtake the record it must find, and a withdrawal handed over
// after the toast always finds the toast's id.
#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "services/notification/notifier.h"
#include "src/base/glib/glib_ptr.h"
#include "src/base/text.h"
#include "src/base/thread.h"
#include "src/base/trace.h"

namespace brevanto::notification {
namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

using glib::CharPtr;
using glib::ErrorPtr;
using glib::VariantPtr;
using ConnectionPtr = glib::GObjectPtr<GDBusConnection>;
using ContextPtr = glib::MainContextPtr;
using LoopPtr = glib::MainLoopPtr;

// How many toasts on the screen are remembered for a withdrawal; a server that never reports a
// toast's end leaves records, and the oldest go first.
constexpr std::size_t kRememberedToasts = 256;

// GVariant strings must be valid UTF-8.
std::string utf8(const std::string& s) { return text::is_valid_utf8(s) ? s : text::utf8_lossy(s); }

class DbusNotifier final : public Notifier {
 public:
  explicit DbusNotifier(std::string app_name)
      : app_name_(utf8(app_name)),
        context_(g_main_context_new()),
        loop_(g_main_loop_new(context_.get(), FALSE)) {
    thread_ = std::thread([this] { run(); });
  }

  ~DbusNotifier() override {
    // Quitting through the loop's own queue: a quit before the loop runs would be lost.
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_LOW,
        [](gpointer loop) noexcept -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get(), nullptr);
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // released from inside a callback of our own thread: cannot join
    } else {
      thread_.join();
    }
  }

  DbusNotifier(const DbusNotifier&) = delete;
  DbusNotifier& operator=(const DbusNotifier&) = delete;

  void show(const ToastRequest& request, OutcomeHandler on_outcome) override {
    auto* task = new ShowTask{this, request, std::move(on_outcome)};
    g_main_context_invoke_full(context_.get(), G_PRIORITY_DEFAULT, &DbusNotifier::run_show, task,
                               &DbusNotifier::free_show);
  }

  void withdraw(std::int32_t id) override {
    auto* task = new WithdrawTask{this, id};
    g_main_context_invoke_full(
        context_.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) noexcept -> gboolean {
          auto* t = static_cast<WithdrawTask*>(data);
          t->self->close_toasts(t->id);
          return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) noexcept { delete static_cast<WithdrawTask*>(data); });
  }

 private:
  struct WithdrawTask {
    DbusNotifier* self;
    std::int32_t id;
  };

  struct ShowTask {
    DbusNotifier* self;
    ToastRequest request;
    OutcomeHandler handler;
  };

  static gboolean run_show(gpointer data) noexcept {
    auto* task = static_cast<ShowTask*>(data);
    try {
      task->self->send(*task);
    } catch (...) {
      trace::dropped("notifier_linux: run_show");
      // Out of memory while recording the toast: its handler goes uncalled with the task.
    }
    return G_SOURCE_REMOVE;
  }

  static void free_show(gpointer data) noexcept { delete static_cast<ShowTask*>(data); }

  // ---- Everything below runs on the notifier's own thread. ------------------------------

  void run() noexcept {
    thread::set_current_name("notifier");
    g_main_context_push_thread_default(context_.get());
    g_main_loop_run(loop_.get());
    // Toasts handed over before the quit fail without touching the bus.
    stopping_ = true;
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    disconnect();
    g_main_context_pop_thread_default(context_.get());
  }

  void send(ShowTask& task) {
    const auto fail = [&task](std::string message) {
      if (auto handler = std::exchange(task.handler, nullptr)) {
        handler({ToastOutcome::Kind::Failed, std::move(message)});
      }
    };
    if (stopping_) return fail("the notifier is shutting down");
    if (auto connected = connect(); !connected.empty()) return fail(std::move(connected));

    const ToastRequest& r = task.request;
    std::string body = utf8(r.body);
    if (body_markup()) {
      const CharPtr escaped(g_markup_escape_text(body.c_str(), -1));
      body = escaped.get();
    }

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const auto& button : r.buttons) {
      g_variant_builder_add(&actions, "s", utf8(button.arguments).c_str());
      g_variant_builder_add(&actions, "s", utf8(button.content).c_str());
    }
    g_variant_builder_add(&actions, "s", "default");  // the body click
    g_variant_builder_add(&actions, "s", "");

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    if (!r.identity.empty()) {
      g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                            g_variant_new_string(utf8(r.identity).c_str()));
    }
    const ToastSound sound = toast_sound(r.sound);
    switch (sound.kind) {
      case ToastSound::Kind::Silent:
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
        break;
      case ToastSound::Kind::SystemDefault:
        break;
      case ToastSound::Kind::Named:
        g_variant_builder_add(&hints, "{sv}", "sound-name",
                              g_variant_new_string(freedesktop_sound_name(sound).c_str()));
        break;
    }

    // The installed icon carries the desktop entry's name, so the identity names both.
    const std::string icon = utf8(r.identity);
    GVariant* parameters = g_variant_new("(susssasa{sv}i)", app_name_.c_str(), 0u, icon.c_str(),
                                         utf8(r.title).c_str(), body.c_str(), &actions, &hints, -1);
    GError* raw_error = nullptr;
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), kBusName, kObjectPath, kInterface, "Notify", parameters,
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw_error));
    if (!reply) {
      const ErrorPtr error(raw_error);
      return fail(error->message);
    }
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    remember(id, r.id);
    if (task.handler) {
      task.handler({ToastOutcome::Kind::Shown});
      pending_[id] = std::exchange(task.handler, nullptr);
    }
  }

  // Records which server id shows which notification, for a later withdrawal.
  void remember(guint32 server_id, std::int32_t id) {
    on_screen_[server_id] = id;
    while (on_screen_.size() > kRememberedToasts) on_screen_.erase(on_screen_.begin());
  }

  // Asks the server to close every toast of the notification `id` still on the screen; the
  // server answers with NotificationClosed, which ends each toast as Dismissed.
  void close_toasts(std::int32_t id) noexcept {
    if (!connection_) return;
    for (const auto& [server_id, shown] : on_screen_) {
      if (shown != id) continue;
      g_dbus_connection_call(connection_.get(), kBusName, kObjectPath, kInterface,
                             "CloseNotification", g_variant_new("(u)", server_id), nullptr,
                             G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    }
  }

  // Opens the connection if there is none; answers the failure text, empty on success.
  std::string connect() {
    if (connection_) return {};
    GError* raw_error = nullptr;
    const CharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
    if (!address) return ErrorPtr(raw_error)->message;
    // A private connection: the shared one would end the process when the bus goes away.
    auto connection = ConnectionPtr::adopt(g_dbus_connection_new_for_address_sync(
        address.get(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &raw_error));
    if (!connection) return ErrorPtr(raw_error)->message;
    signals_ = g_dbus_connection_signal_subscribe(connection.get(), kBusName, kInterface, nullptr,
                                                  kObjectPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                  &DbusNotifier::on_signal, this, nullptr);
    closed_handler_ =
        g_signal_connect(connection.get(), "closed", G_CALLBACK(&DbusNotifier::on_closed), this);
    connection_ = std::move(connection);
    body_markup_.reset();
    return {};
  }

  // Drops the connection; outcomes still awaited can no longer arrive.
  void disconnect() noexcept {
    if (connection_) {
      g_signal_handler_disconnect(connection_.get(), closed_handler_);
      g_dbus_connection_signal_unsubscribe(connection_.get(), signals_);
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
      connection_.reset();
    }
    pending_.clear();
    on_screen_.clear();
    tokens_.clear();
  }

  // Whether the server renders markup in bodies (then a literal body must be escaped).
  bool body_markup() {
    if (body_markup_) return *body_markup_;
    const VariantPtr reply(g_dbus_connection_call_sync(
        connection_.get(), kBusName, kObjectPath, kInterface, "GetCapabilities", nullptr,
        G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
    if (!reply) return false;  // not remembered: the server may not be there yet
    bool markup = false;
    GVariantIter* iter = nullptr;
    const gchar* capability = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &capability)) {
      if (g_strcmp0(capability, "body-markup") == 0) markup = true;
    }
    g_variant_iter_free(iter);
    body_markup_ = markup;
    return markup;
  }

  void finish(guint32 id, ToastOutcome outcome) {
    if (outcome.kind == ToastOutcome::Kind::Activated) {
      if (const auto token = tokens_.find(id); token != tokens_.end()) {
        outcome.activation_token = std::move(token->second);
        tokens_.erase(token);
      }
    }
    const auto it = pending_.find(id);
    if (it == pending_.end()) return;  // not ours, or already ended
    OutcomeHandler handler = std::move(it->second);
    pending_.erase(it);
    handler(std::move(outcome));
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* name, GVariant* parameters, gpointer data) noexcept {
    auto* self = static_cast<DbusNotifier*>(data);
    try {
      guint32 id = 0;
      if (g_strcmp0(name, "ActionInvoked") == 0 &&
          g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        const gchar* key = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &key);
        const std::string action = key;
        self->finish(id, {ToastOutcome::Kind::Activated, action == "default" ? "tap" : action});
      } else if (g_strcmp0(name, "NotificationClosed") == 0 &&
                 g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        self->on_screen_.erase(id);
        self->tokens_.erase(id);
        self->finish(id, {ToastOutcome::Kind::Dismissed, {}});
      } else if (g_strcmp0(name, "ActivationToken") == 0 &&
                 g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        // Sent just before ActionInvoked (version 1.2 of the specification): the token that
        // lets the clicked program's window come forward.
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        if (self->on_screen_.contains(id)) self->tokens_[id] = token;
      }
    } catch (...) {
      trace::dropped("notifier_linux: toast outcome handler");
      // A handler that throws loses its outcome; the loop goes on.
    }
  }

  static void on_closed(GDBusConnection*, gboolean, GError*, gpointer data) noexcept {
    static_cast<DbusNotifier*>(data)->disconnect();  // the next toast connects again
  }

  const std::string app_name_;
  const ContextPtr context_;
  const LoopPtr loop_;
  std::thread thread_;

  // Owned by the notifier's thread.
  ConnectionPtr connection_;
  guint signals_ = 0;
  gulong closed_handler_ = 0;
  std::optional<bool> body_markup_;
  std::map<guint32, OutcomeHandler> pending_;
  std::map<guint32, std::int32_t> on_screen_;  // server id -> the notification's id
  std::map<guint32, std::string> tokens_;      // activation tokens of clicks on the way
  bool stopping_ = false;
};

}  // namespace

std::shared_ptr<Notifier> make_system_notifier(std::string app_name) {
  return std::make_shared<DbusNotifier>(std::move(app_name));
}

}  // namespace brevanto::notification
