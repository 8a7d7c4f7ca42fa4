// The Linux notifier against a mock desktop notification service on a private session bus (see
// with_notification_daemon.sh); the NoServer cases run with a bus but no service, or no bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/notification/notification_service.h"
#include "services/notification/notifier.h"
#include "src/shell/testing/fake_application.h"

namespace brevanto::notification {
namespace {

using namespace std::chrono_literals;
// Bounds each wait by itself, not the whole test, so several failing waits in one test add up.
constexpr auto kPatience = 10s;  // only ever reached when a test fails

// Gives back one reference. A VariantPtr must therefore be handed a reference it owns, as the GLib
// getters used below return; a floating value would have to be sunk first. unique_ptr skips the
// deleter for null, so a failed call's null reply can be stored as it is.
struct VariantUnref {
  void operator()(GVariant* v) const noexcept { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// Outcomes as the notifier reports them, in order.
class Outcomes {
 public:
  // The closure holds a plain pointer to this object, so the Outcomes must outlive the last
  // report. It may run on the notifier's thread, hence the lock around the shared list.
  OutcomeHandler handler() {
    return [this](ToastOutcome o) {
      std::lock_guard lock(mutex_);
      seen_.push_back(std::move(o));
      changed_.notify_all();
    };
  }
  // The index counts from the first outcome ever seen and nothing is consumed: wait_for(3) returns
  // once four have arrived, and asking again gives the same one. On a timeout the test is marked
  // failed but goes on with a default outcome.
  ToastOutcome wait_for(std::size_t index) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return seen_.size() > index; })) {
      ADD_FAILURE() << "no outcome " << index;
      return {};
    }
    return seen_[index];
  }
  // A snapshot without waiting. It proves that nothing more came only after the notifier has been
  // reset and its thread joined.
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return seen_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<ToastOutcome> seen_;
};

// One Notify call as the mock recorded it.
struct NotifyCall {
  std::string app_name;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  // Holds its own reference to the hint dictionary, so it stays valid after the reply is freed. It
  // also makes NotifyCall movable but not copyable.
  VariantPtr hints;
  std::int32_t expire_timeout = 0;

  // Gives the hint in GVariant text form, without type annotations. Strings thus keep their quotes
  // ('message-new-email') while a boolean is the bare word true, so a comparison also tells the
  // string 'true' from the boolean. An absent hint reads "(none)".
  std::string hint(const char* name) const {
    VariantPtr value(g_variant_lookup_value(hints.get(), name, nullptr));
    if (!value) return "(none)";
    char* text = g_variant_print(value.get(), FALSE);
    std::string out = text;
    g_free(text);
    return out;
  }
};

// The test's remote control for the mock, which runs elsewhere on the bus: it reads the mock's
// call log and makes it emit signals. The log outlives a MockDaemon object, so tests count from
// the calls already there.
class MockDaemon {
 public:
  MockDaemon() {
    GError* error = nullptr;
    // GIO hands out one shared connection per process and bus, so the destructor drops this
    // object's reference rather than closing the connection.
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      ADD_FAILURE() << "no session bus: " << error->message;
      g_error_free(error);
    }
  }
  ~MockDaemon() {
    if (bus_) g_object_unref(bus_);
  }

  // Every Notify call so far; the mock numbers toasts 1, 2, ... in call order.
  std::vector<NotifyCall> notify_calls() {
    VariantPtr reply(call("GetMethodCalls", g_variant_new("(s)", "Notify")));
    std::vector<NotifyCall> calls;
    if (!reply) return calls;
    // The reply is a tuple whose child 0 is the list of calls; in each entry, child 1 holds the
    // arguments.
    VariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      VariantPtr entry(g_variant_get_child_value(list.get(), i));
      VariantPtr args(g_variant_get_child_value(entry.get(), 1));
      // Arguments are recorded as an array of variants, so each takes two steps: fetch the box,
      // then unwrap it. The result owns its own reference and survives the box.
      const auto arg = [&](gsize n) {
        VariantPtr boxed(g_variant_get_child_value(args.get(), n));
        return VariantPtr(g_variant_get_variant(boxed.get()));
      };
      NotifyCall c;
      // The string points into the temporary variant, which lives until the end of the statement;
      // the assignment copies it in time. Index 1, replaces_id in the desktop notification
      // specification, is passed over.
      c.app_name = g_variant_get_string(arg(0).get(), nullptr);
      c.app_icon = g_variant_get_string(arg(2).get(), nullptr);
      c.summary = g_variant_get_string(arg(3).get(), nullptr);
      c.body = g_variant_get_string(arg(4).get(), nullptr);
      const auto actions = arg(5);
      for (gsize a = 0; a < g_variant_n_children(actions.get()); ++a) {
        VariantPtr s(g_variant_get_child_value(actions.get(), a));
        c.actions.emplace_back(g_variant_get_string(s.get(), nullptr));
      }
      c.hints = arg(6);
      c.expire_timeout = g_variant_get_int32(arg(7).get());
      calls.push_back(std::move(c));
    }
    return calls;
  }

  // Waits until the mock has seen `count` Notify calls.
  std::vector<NotifyCall> wait_for_calls(std::size_t count) {
    // Notify calls arrive from another thread, so the log is polled. A timeout returns the short
    // list without marking a failure, and a longer list is possible too: callers must check the
    // size themselves.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    for (;;) {
      auto calls = notify_calls();
      if (calls.size() >= count || std::chrono::steady_clock::now() > deadline) return calls;
      std::this_thread::sleep_for(5ms);
    }
  }

  void action_invoked(guint32 id, const char* action) {
    emit("ActionInvoked", "us", g_variant_new("(us)", id, action));
  }
  // The u suffix matters: g_variant_new reads its variable arguments by the format string, so
  // their types must match it.
  void closed(guint32 id) { emit("NotificationClosed", "uu", g_variant_new("(uu)", id, 2u)); }
  // Emit this before action_invoked for the same id; the token is expected in the outcome of the
  // click that follows.
  void activation_token(guint32 id, const char* token) {
    emit("ActivationToken", "us", g_variant_new("(us)", id, token));
  }

  // The ids of every CloseNotification call so far.
  std::vector<guint32> close_calls() {
    VariantPtr reply(call("GetMethodCalls", g_variant_new("(s)", "CloseNotification")));
    std::vector<guint32> ids;
    if (!reply) return ids;
    VariantPtr list(g_variant_get_child_value(reply.get(), 0));
    for (gsize i = 0; i < g_variant_n_children(list.get()); ++i) {
      VariantPtr entry(g_variant_get_child_value(list.get(), i));
      VariantPtr args(g_variant_get_child_value(entry.get(), 1));
      VariantPtr boxed(g_variant_get_child_value(args.get(), 0));
      VariantPtr id(g_variant_get_variant(boxed.get()));
      // The mock declares the argument as int32 and records it so.
      ids.push_back(g_variant_is_of_type(id.get(), G_VARIANT_TYPE_UINT32)
                        ? g_variant_get_uint32(id.get())
                        : static_cast<guint32>(g_variant_get_int32(id.get())));
    }
    return ids;
  }

 private:
  // Returns a reference the caller must free, or null after marking the test failed. The floating
  // parameters are consumed by the call. It blocks until the mock answers, so successive emits are
  // requested in the order written.
  GVariant* call(const char* method, GVariant* parameters) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
        nullptr, &error);
    if (!reply) {
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  // EmitSignal wants its arguments as an array of variants, so the tuple is taken apart and each
  // child boxed: (5, "archive") becomes [<uint32 5>, <'archive'>].
  void emit(const char* name, const char* signature, GVariant* tuple) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    // The tuple arrives floating from g_variant_new. Sinking it makes the reference ours, so the
    // unref after the loop frees it.
    g_variant_ref_sink(tuple);
    for (gsize i = 0; i < g_variant_n_children(tuple); ++i) {
      GVariant* child = g_variant_get_child_value(tuple, i);
      g_variant_builder_add(&args, "v", child);
      g_variant_unref(child);
    }
    g_variant_unref(tuple);
    // Passing the builder for "av" also ends it, so it needs no clearing afterwards.
    VariantPtr reply(call("EmitSignal", g_variant_new("(sssav)", "org.freedesktop.Notifications",
                                                      name, signature, &args)));
  }

  GDBusConnection* bus_ = nullptr;
};

// The initialiser below is positional: reordering the fields of ToastRequest means changing it
// too. Tests that withdraw nothing leave the id at 0.
ToastRequest request(std::string title, std::string body, std::optional<std::string> sound,
                     std::vector<ToastButton> buttons = {}, std::int32_t id = 0) {
  return ToastRequest{"com.brevanto.desktop", std::move(title),   std::move(body),
                      std::move(sound),       std::move(buttons), id};
}

TEST(DbusNotifier, SendsTitleEscapedBodyButtonsAndSoundHints) {
  MockDaemon daemon;
  const auto before = daemon.notify_calls().size();
  auto notifier = make_system_notifier("Brevanto");
  struct Case {
    std::optional<std::string> sound;
    const char* suppress_sound;
    const char* sound_name;
  };
  // Sound names match by exact case: "Mail" gives a sound name, but "mail" is unknown and silences
  // the toast just as no sound does. "Default" sets neither hint, leaving the choice to the
  // server.
  const Case cases[] = {
      {"Mail", "(none)", "'message-new-email'"},
      {std::nullopt, "true", "(none)"},
      {"mail", "true", "(none)"},
      {"Default", "(none)", "(none)"},
      {"Call3", "(none)", "'phone-incoming-call'"},
  };
  Outcomes outcomes;
  for (const auto& c : cases) {
    notifier->show(request("Tom & <Jerry>", "a < b & \"c\"", c.sound,
                           {{"Reply", "reply"}, {"Archive", "archive"}}),
                   nullptr);
  }
  const auto calls = daemon.wait_for_calls(before + std::size(cases));
  ASSERT_EQ(calls.size(), before + std::size(cases));
  // Pairing case i with call before + i relies on the notifier sending toasts in the order they
  // were shown.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& call = calls[before + i];
    EXPECT_EQ(call.app_name, "Brevanto");
    EXPECT_EQ(call.app_icon, "com.brevanto.desktop");      // the installed icon's name
    EXPECT_EQ(call.summary, "Tom & <Jerry>");              // the summary is never markup
    EXPECT_EQ(call.body, "a &lt; b &amp; &quot;c&quot;");  // the mock advertises body-markup
    // A flat list of id and label pairs, the reverse of the title-first order in the request. The
    // added "default" entry, with an empty label, is what a click on the body reports.
    EXPECT_EQ(call.actions,
              (std::vector<std::string>{"reply", "Reply", "archive", "Archive", "default", ""}));
    EXPECT_EQ(call.expire_timeout, -1);
    EXPECT_EQ(call.hint("desktop-entry"), "'com.brevanto.desktop'");
    EXPECT_EQ(call.hint("suppress-sound"), cases[i].suppress_sound)
        << cases[i].sound.value_or("(null)");
    EXPECT_EQ(call.hint("sound-name"), cases[i].sound_name) << cases[i].sound.value_or("(null)");
  }
}

TEST(DbusNotifier, ReportsActionsTheBodyClickAndCloses) {
  MockDaemon daemon;
  auto notifier = make_system_notifier("Brevanto");
  Outcomes outcomes;
  const auto first = daemon.notify_calls().size() + 1;  // the mock's id for our first toast
  for (int i = 0; i < 3; ++i)
    notifier->show(request("t", "b", std::nullopt, {{"Archive", "archive"}}), outcomes.handler());
  // With four earlier calls in the log, first is 5, our toasts are 5, 6 and 7, and the total to
  // wait for is 7, that is first + 2.
  ASSERT_EQ(daemon.wait_for_calls(first + 2).size(), first + 2);

  daemon.action_invoked(999, "archive");  // somebody else's toast
  daemon.action_invoked(static_cast<guint32>(first), "archive");
  daemon.action_invoked(static_cast<guint32>(first), "archive");  // a toast ends once
  daemon.action_invoked(static_cast<guint32>(first + 1), "default");
  daemon.closed(static_cast<guint32>(first + 2));
  // Each toast is reported on the screen first, as soon as the server took it.
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(outcomes.wait_for(i).kind, ToastOutcome::Kind::Shown);
  // The foreign id and the repeated click must leave no outcome; if either did, these indexes
  // would shift and the checks below fail.
  const auto a = outcomes.wait_for(3), b = outcomes.wait_for(4), c = outcomes.wait_for(5);
  EXPECT_EQ(a.kind, ToastOutcome::Kind::Activated);
  EXPECT_EQ(a.detail, "archive");
  EXPECT_EQ(b.kind, ToastOutcome::Kind::Activated);
  EXPECT_EQ(b.detail, "tap");
  EXPECT_EQ(c.kind, ToastOutcome::Kind::Dismissed);
  daemon.closed(static_cast<guint32>(first));
  notifier.reset();  // joins the notifier's thread: every signal before it was dispatched
  // Three Shown, two Activated and one Dismissed; the late close of the first toast adds nothing.
  EXPECT_EQ(outcomes.count(), 6u);
}

// A withdrawal closes the server's toasts of that notification id, and only those; the server's
// NotificationClosed then ends each as Dismissed, after Shown. A click carries the desktop's
// activation token that came before it.
TEST(DbusNotifier, WithdrawsByNotificationIdAndPassesTheActivationToken) {
  MockDaemon daemon;
  auto notifier = make_system_notifier("Brevanto");
  Outcomes closing, clicked, other;
  const auto first = static_cast<guint32>(daemon.notify_calls().size() + 1);
  notifier->show(request("a", "", std::nullopt, {}, 7), closing.handler());
  notifier->show(request("b", "", std::nullopt, {}, 8), clicked.handler());
  notifier->show(request("c", "", std::nullopt, {}, 7), nullptr);  // nobody follows it
  // Server ids first, first + 1 and first + 2 now stand for notification ids 7, 8 and 7.
  ASSERT_EQ(daemon.wait_for_calls(first + 2).size(), first + 2);
  EXPECT_EQ(closing.wait_for(0).kind, ToastOutcome::Kind::Shown);
  EXPECT_EQ(clicked.wait_for(0).kind, ToastOutcome::Kind::Shown);

  notifier->withdraw(7);
  notifier->withdraw(99);  // not on the screen: nothing to close
  EXPECT_EQ(closing.wait_for(1).kind, ToastOutcome::Kind::Dismissed);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The third toast has no handler to report its end, so the mock's log is the one place to see
  // that it was closed.
  while (daemon.close_calls().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  // This compares the whole log, with no offset as for Notify: a test that closes toasts earlier
  // on the same mock would break it.
  EXPECT_EQ(daemon.close_calls(), (std::vector<guint32>{first, first + 2}));

  daemon.activation_token(first + 1, "token-1");
  daemon.action_invoked(first + 1, "default");
  const auto click = clicked.wait_for(1);
  EXPECT_EQ(click.kind, ToastOutcome::Kind::Activated);
  EXPECT_EQ(click.activation_token, "token-1");
  notifier.reset();
  EXPECT_EQ(closing.count(), 2u);
}

TEST(DbusNotifier, ButtonClickReachesThePageChannel) {
  MockDaemon daemon;
  shell::testing::FakeApplication app;
  NotificationService service("com.brevanto.desktop", "Brevanto");
  // A failed ASSERT in here leaves the lambda, not the test, so the later steps still run.
  const auto run = [&](const char* command, std::string_view payload) {
    auto doc = json::parse_strict(payload);
    auto answer = service.invoke(app, app.invocation("notification", command, *doc));
    ASSERT_TRUE(answer.ok()) << answer.error().message;
    EXPECT_EQ(*answer, json::Json(nullptr));
  };
  // The action type comes first because the notify command below names it by id to get its
  // buttons.
  run("register_action_types",
      R"({"types":[{"id":"mail","actions":[{"id":"reply","title":"Reply"},{"id":"archive","title":"Archive"}]}]})");
  run("register_listener", R"({"event":"actionPerformed","handler":"__CHANNEL__:7"})");
  // The mock's id for the toast, separate from the page's id 5: the signal carries the former, and
  // the message to the page must carry the latter.
  const auto id = daemon.notify_calls().size() + 1;
  run("notify",
      R"({"options":{"id":5,"title":"New mail","body":"From Ana","actionTypeId":"mail"}})");
  const auto calls = daemon.wait_for_calls(id);
  ASSERT_EQ(calls.size(), id);
  EXPECT_EQ(calls.back().summary, "New mail");
  EXPECT_EQ(calls.back().actions,
            (std::vector<std::string>{"reply", "Reply", "archive", "Archive", "default", ""}));

  daemon.action_invoked(static_cast<guint32>(id), "archive");
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // The click travels through the notifier to channel 7, the number given in the handler string,
  // some time after the emit returns.
  while (app.channels.at(7)->messages().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const auto messages = app.channels.at(7)->messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["actionId"], "archive");
  EXPECT_EQ(messages[0]["inputValue"], nullptr);
  EXPECT_EQ(messages[0]["notification"]["id"], 5);
  EXPECT_EQ(messages[0]["notification"]["title"], "New mail");
  EXPECT_EQ(messages[0]["notification"]["actionTypeId"], "mail");
}

// With a bus but no notification service, or with no bus at all, a toast fails quietly.
TEST(NoServer, ToastFails) {
  auto notifier = make_system_notifier("Brevanto");
  Outcomes outcomes;
  notifier->show(request("t", "b", std::nullopt), outcomes.handler());
  notifier->show(request("t", "b", std::nullopt), nullptr);
  notifier->show(request("t", "b", std::nullopt), outcomes.handler());
  EXPECT_EQ(outcomes.wait_for(0).kind, ToastOutcome::Kind::Failed);
  EXPECT_FALSE(outcomes.wait_for(0).detail.empty());
  // Index 1 belongs to the third toast, since the second has no handler; it also shows that a
  // failure nobody follows does not stop later ones.
  EXPECT_EQ(outcomes.wait_for(1).kind, ToastOutcome::Kind::Failed);
}

}  // namespace
}  // namespace brevanto::notification
