/*
 * Runs a NotificationService against a fake notifier, application and window, with the test
 * standing in for both the page and the user. Commands go in as JSON through call(); the toasts
 * they cause arrive in FakeNotifier, often from threads of the service. The test then ends a toast
 * through its outcome handler and reads what reached the fake channels. Since toasts and messages
 * arrive asynchronously, a test has to wait for them before it checks them. A toast has an outcome
 * handler only if somebody was listening when it was raised.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "services/notification/notification_data.h"
#include "services/notification/notification_service.h"
#include "src/base/thread.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace brevanto::notification {
namespace {

using json::Json;
using shell::testing::FakeApplication;
using shell::testing::FakeChannel;
using shell::testing::FakeWindow;
using namespace std::chrono_literals;

constexpr auto kPatience = 10s;  // only ever reached when a test fails

// Records every toast; the test plays the user and ends toasts through their handlers.
class FakeNotifier : public Notifier {
 public:
  // An empty handler means the service does not await this toast's outcome. The thread name is
  // taken inside show(), so it tells which kind of thread raised the toast.
  struct Shown {
    ToastRequest request;
    OutcomeHandler handler;
    std::string thread_name;
  };

  void show(const ToastRequest& request, OutcomeHandler on_outcome) override {
    std::unique_lock lock(mutex_);
    // The wait gives up the mutex while it blocks, so set_open() can still take it to open the
    // gate.
    changed_.wait(lock, [this] { return open_; });
    shown_.push_back({request, std::move(on_outcome), thread::current_name()});
    // Two kinds of waiter share this condition variable, show() at the gate and wait_for() on the
    // count; notify_one could wake the wrong one.
    changed_.notify_all();
  }

  // The index-th toast, once shown.
  Shown& wait_for(std::size_t index) {
    // Indexes count from zero in the order show() recorded the toasts: wait_for(2) returns once
    // three are there. The reference is used after the lock is released, which works because
    // push_back on a deque leaves references to its elements valid; a vector could move them.
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, kPatience, [&] { return shown_.size() > index; })) {
      // Throws because the function must return a reference and so cannot use a fatal assertion;
      // GoogleTest reports the exception as a failure of the test.
      throw std::runtime_error("toast " + std::to_string(index) + " was never shown");
    }
    return shown_[index];
  }

  void end(std::size_t index, ToastOutcome outcome) {
    // Takes the handler out of the record, so a toast can be ended once; a second end() on the
    // same index fails the assertion below.
    auto handler = std::exchange(wait_for(index).handler, nullptr);
    ASSERT_TRUE(handler) << "toast " << index << " has no outcome handler";
    handler(std::move(outcome));
  }

  // The toast is on the screen; its end is still to come.
  void report_shown(std::size_t index) {
    // Copies the handler instead of taking it, so that end() still finds it afterwards.
    auto handler = wait_for(index).handler;
    ASSERT_TRUE(handler) << "toast " << index << " has no outcome handler";
    handler({ToastOutcome::Kind::Shown});
  }

  void withdraw(std::int32_t id) override {
    std::lock_guard lock(mutex_);
    withdrawn_.push_back(id);
  }
  std::vector<std::int32_t> withdrawn() {
    std::lock_guard lock(mutex_);
    return withdrawn_;
  }

  // While closed, show() blocks: the toast system hangs.
  void set_open(bool open) {
    // Several show() calls may be blocked at once, hence notify_all below; after closing, woken
    // waiters simply find the gate shut and wait on.
    std::lock_guard lock(mutex_);
    open_ = open;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Shown> shown_;
  std::vector<std::int32_t> withdrawn_;
  bool open_ = true;
};

class NotificationServiceTest : public ::testing::Test {
 protected:
  // Declared before the service, whose initialiser uses it; the test keeps its own reference to
  // look at the recorded toasts.
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  NotificationService service{"com.brevanto.desktop", "Brevanto", notifier};
  FakeApplication app;

  shell::CommandResult call(std::string command, std::string_view payload) {
    // Not parse_unique: payloads with a repeated key must get as far as the service, since one
    // test checks that the service itself rejects them.
    auto doc = json::parse_strict(payload);
    EXPECT_TRUE(doc.ok()) << payload;
    if (!doc.ok()) return make_error("bad test payload");
    auto invocation = app.invocation("notification", std::move(command), *doc);
    return service.invoke(app, invocation);
  }

  // The assertion leaves only this helper when it fails, so the calling test is marked as failed
  // but runs on.
  void expect_null(std::string command, std::string_view payload) {
    auto answer = call(std::move(command), payload);
    ASSERT_TRUE(answer.ok()) << payload << ": " << answer.error().message;
    EXPECT_EQ(*answer, Json(nullptr)) << payload;
  }

  void listen(std::uint32_t channel, std::string_view event = "actionPerformed") {
    // For listen(7) the payload is {"event":"actionPerformed","handler":"__CHANNEL__:7"}. The
    // channel can then be found in app.channels under 7.
    expect_null("register_listener", R"({"event":")" + std::string(event) +
                                         R"(","handler":"__CHANNEL__:)" + std::to_string(channel) +
                                         "\"}");
  }

  void register_mail_type() {
    expect_null(
        "register_action_types",
        R"({"types":[{"id":"mail","actions":[{"id":"reply","title":"Reply"},{"id":"archive","title":"Archive"}]}]})");
  }

  // Polls because messages are sent from the service's threads. The count is a minimum and is
  // cumulative: the answer holds everything the channel has received so far, so a second message
  // is awaited with a count of 2. A channel that is not there yet counts as having no messages.
  std::vector<Json> wait_for_messages(std::uint32_t channel, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto it = app.channels.find(channel); it != app.channels.end()) {
        auto messages = it->second->messages();
        if (messages.size() >= count) return messages;
      }
      std::this_thread::sleep_for(1ms);
    }
    ADD_FAILURE() << "channel " << channel << " did not get " << count << " messages";
    return {};
  }

  std::size_t messages_on(std::uint32_t channel) {
    // at() throws for a channel that was never registered, so a mistyped number cannot pass as "no
    // messages".
    return app.channels.at(channel)->messages().size();
  }
};

// Reduces each button to its label and the argument it reports, such as {"Reply", "reply"}, which
// can be compared with ==.
std::vector<std::pair<std::string, std::string>> buttons(const ToastRequest& r) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& b : r.buttons) out.emplace_back(b.content, b.arguments);
  return out;
}

TEST_F(NotificationServiceTest, OffersExactlyTheSevenCommands) {
  for (auto name :
       {"notify", "request_permission", "is_permission_granted", "register_action_types",
        "remove_active", "register_listener", "remove_listener"}) {
    EXPECT_TRUE(service.has_command(name)) << name;
  }
  // Names are matched exactly: `Notify` differs from `notify` only in case and is still unknown.
  for (auto name :
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
        "get_pending", "list_channels", "permission_state", "show", "Notify", ""}) {
    EXPECT_FALSE(service.has_command(name)) << name;
  }
  EXPECT_EQ(service.name(), "notification");
  EXPECT_EQ(*call("request_permission", "{}"), Json("granted"));
  EXPECT_EQ(*call("is_permission_granted", "{}"), Json(true));
}

TEST_F(NotificationServiceTest, PageScriptHasTheSystemFlagSet) {
  const std::string script = service.page_script();
  // Both checks are needed: a script that had lost the line altogether would also be free of the
  // placeholder.
  EXPECT_EQ(script.find("__TEMPLATE_windows__"), std::string::npos);
  EXPECT_NE(script.find("var systemFlag = true;"), std::string::npos);
}

TEST_F(NotificationServiceTest, ToastTextFallsBackToTheProductName) {
  struct Case {
    const char* options;
    const char* title;
    const char* body;
  };
  // A missing title and a null one both fall back to the product name, but an empty string is a
  // title the page chose and stays empty. A missing or null body becomes empty text.
  const Case cases[] = {
      {R"({})", "Brevanto", ""},
      {R"({"title":null,"body":null})", "Brevanto", ""},
      {R"({"title":""})", "", ""},
      {R"({"title":"Hi"})", "Hi", ""},
      {R"({"title":"A","body":"B","sound":"Default"})", "A", "B"},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    expect_null("notify", std::string(R"({"options":)") + c.options + "}");
    // Waiting for each toast before sending the next keeps index and case in step.
    const auto& shown = notifier->wait_for(index++);
    EXPECT_EQ(shown.request.identity, "com.brevanto.desktop");
    EXPECT_EQ(shown.request.title, c.title) << c.options;
    EXPECT_EQ(shown.request.body, c.body) << c.options;
  }
  // Index 4 is the last case, the one that names a sound.
  EXPECT_EQ(notifier->wait_for(4).request.sound, "Default");
}

TEST_F(NotificationServiceTest, ButtonsOnlyWhenSomebodyListensAndTheTypeIsRegistered) {
  register_mail_type();
  using Buttons = std::vector<std::pair<std::string, std::string>>;
  const Buttons mail = {{"Reply", "reply"}, {"Archive", "archive"}};

  // Nobody listens: fire and forget on the pool, no buttons, no outcome handler.
  listen(3, "somethingElse");
  // Channel 3 listens, but for an event that does not count, so the toast goes out as if nobody
  // were there.
  expect_null("notify", R"({"options":{"actionTypeId":"mail"}})");
  EXPECT_EQ(buttons(notifier->wait_for(0).request), Buttons{});
  EXPECT_FALSE(notifier->wait_for(0).handler);
  EXPECT_NE(notifier->wait_for(0).thread_name, "notification");

  // Somebody listens: one "notification" thread per toast, buttons of a registered type only.
  listen(7);
  expect_null("notify", R"({"options":{"actionTypeId":"mail"}})");
  // No type `calendar` is registered: the toast is still raised and awaited, only without buttons.
  expect_null("notify", R"({"options":{"actionTypeId":"calendar"}})");
  expect_null("notify", R"({"options":{}})");
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_TRUE(notifier->wait_for(i).handler);
    EXPECT_EQ(notifier->wait_for(i).thread_name, "notification");
  }
  std::multiset<Buttons> seen;  // the three threads may show in any order
  for (std::size_t i = 1; i <= 3; ++i) seen.insert(buttons(notifier->wait_for(i).request));
  // One toast carries the mail buttons and two carry none, whichever thread came first; a multiset
  // keeps both empty entries.
  EXPECT_EQ(seen, (std::multiset<Buttons>{mail, {}, {}}));
}

TEST_F(NotificationServiceTest, InProcessHandlersCountAsListening) {
  register_mail_type();
  // The handler runs on a thread of the service while the test reads `heard`, so both sides take
  // this lock.
  std::mutex mutex;
  std::vector<Json> heard;
  service.add_action_handler([&](const Json& payload) {
    std::lock_guard lock(mutex);
    heard.push_back(payload);
  });
  // Gives the test something to wait for: once channel 7 has its message, the in-process handler
  // has already been called.
  listen(7);
  expect_null("notify", R"({"options":{"actionTypeId":"mail","title":"x"}})");
  EXPECT_EQ(notifier->wait_for(0).request.buttons.size(), 2u);
  notifier->end(0, {ToastOutcome::Kind::Activated, "reply"});
  wait_for_messages(7, 1);  // handlers are called before the page's listeners
  std::lock_guard lock(mutex);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0]["actionId"], "reply");
}

// Channels 7 and 9 listen for the activation and must receive the same message; channel 8 listens
// for another event and must stay silent.
TEST_F(NotificationServiceTest, ActivationSendsThePayloadToEveryActionPerformedListener) {
  register_mail_type();
  listen(7);
  listen(8, "other");
  listen(9);
  const std::string options =
      R"({"id":42,"title":"New mail","body":"From Ana","actionTypeId":"mail","tag":"dropped","extra":{"uid":5}})";
  expect_null("notify", R"({"options":)" + options + "}");
  notifier->end(0, {ToastOutcome::Kind::Activated, "archive"});
  const auto messages = wait_for_messages(7, 1);
  ASSERT_EQ(messages.size(), 1u);
  // The expected notification comes from the same reader and writer the other tests pin down, so
  // defaults need not be repeated here. `tag` is unknown to that reader and must be missing from
  // the message.
  auto expected_notification = read_notification_data(*json::parse_unique(options));
  ASSERT_TRUE(expected_notification.ok());
  const Json expected{{"actionId", "archive"},
                      {"inputValue", nullptr},
                      {"notification", to_json(*expected_notification)}};
  // Dumped text is compared so that the order of the keys is checked too.
  EXPECT_EQ(json::dump(messages[0]), json::dump(expected));
  EXPECT_EQ(messages[0]["notification"].size(), 23u);
  EXPECT_FALSE(messages[0]["notification"].contains("tag"));
  EXPECT_EQ(wait_for_messages(9, 1), messages);
  EXPECT_EQ(messages_on(8), 0u);
}

TEST_F(NotificationServiceTest, OnlyActivationsAreReported) {
  listen(7);
  // The four toasts are identical, so it does not matter which thread shows which index.
  for (int i = 0; i < 4; ++i) expect_null("notify", R"({"options":{"title":"t"}})");
  notifier->end(0, {ToastOutcome::Kind::Dismissed, {}});
  notifier->end(1, {ToastOutcome::Kind::Failed, "toasts are disabled"});
  notifier->wait_for(2).handler =
      nullptr;  // the notifier drops it: the waiting thread ends quietly
  notifier->end(3, {ToastOutcome::Kind::Activated, "tap"});
  const auto messages = wait_for_messages(7, 1);
  std::this_thread::sleep_for(20ms);  // room for a wrong message to arrive
  // Of four toasts, one was dismissed, one failed, one lost its handler and one was clicked; a
  // single message, the click, may be on the channel.
  ASSERT_EQ(app.channels.at(7)->messages().size(), 1u);
  EXPECT_EQ(messages[0]["actionId"], "tap");
}

TEST_F(NotificationServiceTest, NotifyAnswersWhileTheToastSystemHangs) {
  // With the gate closed, a notify that waited for show() would never return and the test would
  // hang on the next line. Both ways of raising a toast are tried, without and with a listener.
  notifier->set_open(false);
  expect_null("notify", R"({"options":{}})");  // nobody listens: a pool task waits
  listen(7);
  expect_null("notify", R"({"options":{}})");  // a "notification" thread waits
  // The gate has to open before the wait below, because show() records a toast only after passing
  // it.
  notifier->set_open(true);
  notifier->wait_for(1);
}

TEST_F(NotificationServiceTest, LaterActionTypeWithTheSameIdReplacesTheEarlier) {
  listen(7);
  // Both definitions of `mail` arrive in one command; the second must replace the first, not add
  // to it, so a single button B remains.
  expect_null("register_action_types",
              R"({"types":[{"id":"mail","actions":[{"id":"a","title":"A"}]},)"
              R"({"id":"mail","actions":[{"id":"b","title":"B"}]}]})");
  expect_null("notify", R"({"options":{"actionTypeId":"mail"}})");
  EXPECT_EQ(buttons(notifier->wait_for(0).request),
            (std::vector<std::pair<std::string, std::string>>{{"B", "b"}}));
}

TEST_F(NotificationServiceTest, RemoveListenerMatchesEventAndChannel) {
  register_mail_type();
  // Registering the same event and channel twice makes two records, which the removal further down
  // has to take away together.
  listen(7);
  listen(7);
  // This and the next removal each match only one half of the pair, so neither removes anything,
  // yet both answer null like a successful one.
  expect_null("remove_listener", R"({"event":"actionPerformed","channelId":8})");
  expect_null("remove_listener", R"({"event":"other","channelId":7})");
  expect_null("notify", R"({"options":{"actionTypeId":"mail"}})");
  EXPECT_EQ(notifier->wait_for(0).request.buttons.size(), 2u);  // still listening

  expect_null("remove_listener", R"({"event":"actionPerformed","channelId":7})");  // both records
  expect_null("notify", R"({"options":{"actionTypeId":"mail"}})");
  // Without listeners the toast loses its buttons even though the `mail` type is still registered.
  EXPECT_TRUE(notifier->wait_for(1).request.buttons.empty());
  EXPECT_FALSE(notifier->wait_for(1).handler);
}

// Waits until the service has `count` "notification" threads (threads end on their own).
void wait_for_threads(const NotificationService& service, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Compares for inequality, so it waits for the count to fall as well as to rise.
  while (service.thread_count() != count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  // Decides the outcome after the loop, which may have ended at the deadline.
  ASSERT_EQ(service.thread_count(), count);
}

TEST_F(NotificationServiceTest, ThreadsAndListenersGoWithTheDocumentThatListened) {
  listen(7);
  for (int i = 0; i < 3; ++i) expect_null("notify", R"({"options":{"title":"t"}})");
  // Indexes 0 to 2 must all be there, so that the three threads are up and waiting before they are
  // counted.
  notifier->wait_for(2);
  EXPECT_EQ(service.thread_count(), 3u);  // each waits for a click
  EXPECT_EQ(service.listener_count(), 1u);

  // Another document: the old one's listener is forgotten and no click can reach it.
  app.channels.at(7)->set_gone();
  // The start of a new document in `main` must end the three waiting threads by itself, without
  // any toast having ended.
  service.document_started("main");
  wait_for_threads(service, 0);
  EXPECT_EQ(service.listener_count(), 0u);
  // The fake notifier still holds the handler, as a real toast system may. Calling it after its
  // waiting thread has gone must do no harm and send nothing.
  notifier->end(0, {ToastOutcome::Kind::Activated, "tap"});  // too late: nobody hears it
  EXPECT_EQ(messages_on(7), 0u);

  // The new document listens: its toasts wait for clicks again, until it stops listening.
  listen(9);
  expect_null("notify", R"({"options":{"title":"t"}})");
  // Indexes run on over the whole test: the three toasts of the old document were 0 to 2, so this
  // one is 3.
  notifier->wait_for(3);
  EXPECT_EQ(service.thread_count(), 1u);
  // Taking away the last listener must end the waiting thread too, although its toast is still on
  // the screen.
  expect_null("remove_listener", R"({"event":"actionPerformed","channelId":9})");
  wait_for_threads(service, 0);
}

TEST_F(NotificationServiceTest, AFixedNumberOfToastsWaitAtOnceTheNewestKept) {
  listen(7);
  // Five toasts over the limit: that many waiting threads have to be let go before the count
  // settles at kMostWaiting.
  const std::size_t toasts = NotificationService::kMostWaiting + 5;
  for (std::size_t i = 0; i < toasts; ++i) expect_null("notify", R"({"options":{"title":"t"}})");
  notifier->wait_for(toasts - 1);
  wait_for_threads(service, NotificationService::kMostWaiting);
  // The newest toast still reports its click.
  notifier->end(toasts - 1, {ToastOutcome::Kind::Activated, "tap"});
  EXPECT_EQ(wait_for_messages(7, 1)[0]["actionId"], "tap");
  // The click used up one waiting thread and nothing takes its place.
  wait_for_threads(service, NotificationService::kMostWaiting - 1);
}

TEST_F(NotificationServiceTest, RemoveActiveWithdrawsEachListedToast) {
  expect_null("remove_active", R"({"notifications":[{"id":3},{"id":-7}]})");
  expect_null("remove_active", R"({"notifications":[]})");
  // Read without waiting, since remove_active passes the withdrawals on before it answers. The
  // empty list adds nothing, and negative ids go through unchanged.
  EXPECT_EQ(notifier->withdrawn(), (std::vector<std::int32_t>{3, -7}));
  // An id given as a string rejects the command, and the list of withdrawals stays at two.
  EXPECT_FALSE(call("remove_active", R"({"notifications":[{"id":"3"}]})").ok());
  EXPECT_EQ(notifier->withdrawn().size(), 2u);
}

// What the page's notification objects hear: the toast's appearance, its end and its failure,
// each on the channels listening for it, with the notification's id; only those count as
// listening, so a page that follows only the toast's life gets it too.
TEST_F(NotificationServiceTest, ToastLifeReachesItsListenersWithTheNotificationId) {
  listen(1, "notificationShown");
  listen(2, "notificationClosed");
  listen(3, "notificationFailed");
  expect_null("notify", R"({"options":{"id":42,"title":"a"}})");
  // Waiting here before the second notify ensures that index 0 is the toast with id 42 and index 1
  // the one with id -5.
  EXPECT_EQ(notifier->wait_for(0).request.id, 42);
  expect_null("notify", R"({"options":{"id":-5,"title":"b"}})");  // shown after the first
  EXPECT_EQ(notifier->wait_for(1).request.id, -5);
  // Being shown does not end a toast: the same handler is called again with the dismissal on the
  // next line.
  notifier->report_shown(0);
  notifier->end(0, {ToastOutcome::Kind::Dismissed});
  notifier->end(1, {ToastOutcome::Kind::Failed, "no notification server"});
  // Each channel gets exactly one message. Shown and closed carry just the id; a failure adds the
  // notifier's error text.
  EXPECT_EQ(wait_for_messages(1, 1), (std::vector<Json>{Json{{"id", 42}}}));
  EXPECT_EQ(wait_for_messages(2, 1), (std::vector<Json>{Json{{"id", 42}}}));
  EXPECT_EQ(wait_for_messages(3, 1),
            (std::vector<Json>{Json{{"id", -5}, {"error", "no notification server"}}}));
}

TEST_F(NotificationServiceTest, ActivationBringsTheCallersWindowForwardBeforeThePageHears) {
  auto window = std::make_shared<FakeWindow>("main");
  // Starts minimised so that the restoring step shows up among the recorded calls.
  window->minimized = true;
  app.add_window(window);
  listen(7);
  expect_null("notify", R"({"options":{"title":"t"}})");
  // The third field is an activation token, which has to reach the window before the focus is
  // asked for.
  notifier->end(0, {ToastOutcome::Kind::Activated, "tap", "token-from-the-desktop"});
  // The window is brought forward before the page is told, so once the message is here the list of
  // calls is complete.
  wait_for_messages(7, 1);
  EXPECT_EQ(window->calls,
            (std::vector<std::string>{"unminimize", "show", "set_activation_token", "set_focus"}));
  EXPECT_EQ(window->activation_token, "token-from-the-desktop");

  // A window closed meanwhile is left alone; the page still hears.
  app.remove_window("main");
  expect_null("notify", R"({"options":{"title":"t"}})");
  notifier->end(1, {ToastOutcome::Kind::Activated, "tap"});
  wait_for_messages(7, 2);
}

TEST_F(NotificationServiceTest, UnreadableArgumentsRejectWithTheBridgeTextAndChangeNothing) {
  struct Case {
    const char* command;
    const char* payload;
    const char* message;
  };
  // Each payload breaks one rule, and the text must match in full. Repeated keys are caught at any
  // depth, as with `k` inside `extra`. A payload that is no object at all, here `[]`, gets a
  // differently worded message, because no key can be looked up in it.
  const Case cases[] = {
      {"notify", R"({})", "invalid args `options` for command `notify`: missing field `options`"},
      {"notify", R"({"options":{"title":"a","title":"b"}})",
       "invalid args `options` for command `notify`: duplicate field `title`"},
      {"notify", R"({"options":{"extra":{"k":1,"k":2}}})",
       "invalid args `options` for command `notify`: duplicate field `k`"},
      {"notify", R"({"options":{"sound":true}})",
       "invalid args `options` for command `notify`: invalid type for `sound`: found a boolean, "
       "expected a string"},
      {"notify", R"({"options":{"schedule":{"every":{"interval":"fortnight"}}}})",
       "invalid args `options` for command `notify`: unknown variant `fortnight` for `interval`, "
       "expected one of "
       "`year`, `month`, `twoWeeks`, `week`, `day`, `hour`, `minute`, `second`"},
      {"notify", R"([])", "command notify expected a value for key options"},
      {"register_action_types", R"({"types":[{"id":"ok"},{"actions":[]}]})",
       "invalid args `types` for command `register_action_types`: missing field `id`"},
      {"register_action_types", R"({"types":[{"id":"ok","actions":[{"id":"a"}]}]})",
       "invalid args `types` for command `register_action_types`: missing field `title`"},
      {"remove_active", R"({"notifications":[{"id":"3"}]})",
       "invalid args `notifications` for command `remove_active`: invalid type for `id`: found a "
       "string, "
       "expected a signed 32-bit integer"},
      {"register_listener", R"({"handler":"__CHANNEL__:7"})",
       "invalid args `event` for command `register_listener`: missing field `event`"},
      {"remove_listener", R"({"event":"actionPerformed","channelId":-1})",
       "invalid args `channelId` for command `remove_listener`: invalid value for `channelId`: -1 "
       "is out of "
       "range for an unsigned 32-bit integer"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.payload);
    // Fatal, because the next line reads the error of an answer that must have been rejected.
    ASSERT_FALSE(answer.ok()) << c.payload;
    EXPECT_EQ(answer.error().message, c.message) << c.payload;
  }
  auto bad_channel = call("register_listener", R"({"event":"actionPerformed","handler":"7"})");
  ASSERT_FALSE(bad_channel.ok());
  // rfind with start position 0 can match only at the beginning, so this checks the prefix and
  // leaves the rest of the message open.
  EXPECT_EQ(bad_channel.error().message.rfind(
                "invalid args `handler` for command `register_listener`: invalid channel value", 0),
            0u);

  // No listener was added, and the type "ok" before the bad one was not kept.
  expect_null("notify", R"({"options":{}})");
  // An outcome handler here would mean that one of the rejected register_listener calls had left a
  // listener behind.
  EXPECT_FALSE(notifier->wait_for(0).handler);
  listen(7);
  expect_null("notify", R"({"options":{"actionTypeId":"ok"}})");
  EXPECT_TRUE(notifier->wait_for(1).handler);
  EXPECT_TRUE(notifier->wait_for(1).request.buttons.empty());
}

// The identity is looked up for each toast; a lookup that fails rejects notify with its text
// and raises no toast, whether or not anybody listens.
TEST(NotificationServiceIdentity, EachToastLooksUpItsIdentityAndAFailureRejects) {
  auto notifier = std::make_shared<FakeNotifier>();
  std::mutex mutex;
  // Holds what the lookup will answer next, a value or an error. The lock guards it because the
  // lookup may be called from another thread than the one changing it.
  Result<std::string> next = std::string("first");
  NotificationService service(
      [&]() -> Result<std::string> {
        std::lock_guard lock(mutex);
        return next;
      },
      "Brevanto", notifier);
  FakeApplication app;
  const auto notify = [&] {
    auto doc = json::parse_strict(R"({"options":{"title":"t"}})");
    return service.invoke(app, app.invocation("notification", "notify", *doc));
  };

  ASSERT_TRUE(notify().ok());
  EXPECT_EQ(notifier->wait_for(0).request.identity, "first");

  {
    std::lock_guard lock(mutex);
    next = make_error("cannot determine the executable's path: Access is denied (0x80070005)");
  }
  // Toasts without a listener and toasts with one are raised in different ways, so the failing
  // lookup is tried on both.
  for (bool listening : {false, true}) {
    if (listening) {
      auto doc = json::parse_strict(R"({"event":"actionPerformed","handler":"__CHANNEL__:1"})");
      // Registering a listener needs no identity and must succeed while the lookup is failing.
      ASSERT_TRUE(
          service.invoke(app, app.invocation("notification", "register_listener", *doc)).ok());
    }
    auto answer = notify();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().message,
              "cannot determine the executable's path: Access is denied (0x80070005)");
  }

  {
    std::lock_guard lock(mutex);
    next = std::string("second");
  }
  ASSERT_TRUE(notify().ok());
  // Index 1 directly follows the first toast, so the two rejected attempts recorded none.
  EXPECT_EQ(notifier->wait_for(1).request.identity, "second");  // nothing came in between
  // The listener registered in the loop is still there, so this toast is awaited and has a
  // handler; end() would fail without one.
  notifier->end(1, {ToastOutcome::Kind::Dismissed, {}});
}

}  // namespace
}  // namespace brevanto::notification
