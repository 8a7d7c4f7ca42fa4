#include "services/notification/notification_service.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "services/notification/notification_data.h"
#include "services/notification/notification_shim_js.h"  // generated: kNotificationShim
#include "src/base/thread.h"
#include "src/base/trace.h"
#include "src/shell/application.h"
#include "src/shell/args.h"

namespace brevanto::notification {
namespace {

using json::Json;

constexpr std::string_view kActionPerformed = "actionPerformed";
// A toast's life as the page's notification object reports it: payload {"id"}, and "error"
// with the system's text for a failure.
constexpr std::string_view kShown = "notificationShown";
constexpr std::string_view kClosed = "notificationClosed";
constexpr std::string_view kFailed = "notificationFailed";

bool follows_toasts(std::string_view event) {
  return event == kActionPerformed || event == kShown || event == kClosed || event == kFailed;
}
constexpr std::string_view kSystemFlag = "__TEMPLATE_windows__";

struct Listener {
  std::string event;
  std::shared_ptr<shell::Channel> channel;
  std::string window_label;  // the window that subscribed
};

// Carries one toast's outcome from the thread that reports it to the "notification" thread
// that waits for it. The first report wins.
class OutcomeSlot {
 public:
  void put(ToastOutcome outcome) {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      outcome_ = std::move(outcome);
      done_ = true;
    }
    ready_.notify_one();
  }

  // The thread stops waiting: nobody listens any more, or too many toasts wait.
  void release() noexcept { abandon(); }

  // The notifier let go of the handler without calling it.
  void abandon() noexcept {
    {
      std::lock_guard lock(mutex_);
      if (done_) return;
      done_ = true;
    }
    ready_.notify_one();
  }

  // Waits for the outcome, or until the wait is released.
  Result<ToastOutcome> take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return done_; });
    if (!outcome_) return make_error("the notifier dropped the toast without an outcome");
    return std::move(*outcome_);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  bool done_ = false;
  std::optional<ToastOutcome> outcome_;
};

// Held by the outcome handler: when the last copy of the handler goes away uncalled, the
// waiting thread wakes instead of waiting forever.
struct OutcomeSender {
  explicit OutcomeSender(std::shared_ptr<OutcomeSlot> s) : slot(std::move(s)) {}
  ~OutcomeSender() { slot->abandon(); }
  OutcomeSender(const OutcomeSender&) = delete;
  OutcomeSender& operator=(const OutcomeSender&) = delete;
  std::shared_ptr<OutcomeSlot> slot;
};

// Reads one argument with a reader of the service's own, with the bridge's failure texts.
template <class T>
Result<T> read_argument(const shell::Args& args, std::string_view key,
                        Result<T> (*read)(const Json&)) {
  auto raw = args.lookup(key);
  if (!raw) return std::move(raw).error();
  const std::string& command = args.call().command;
  if (*raw == nullptr)
    return make_error(shell::invalid_args(command, key, json::missing_field(key)));
  auto value = read(**raw);
  if (!value) return make_error(shell::invalid_args(command, key, value.error().message));
  return value;
}

std::string with_system_flag(std::string script) {
  for (auto at = script.find(kSystemFlag); at != std::string::npos;
       at = script.find(kSystemFlag, at)) {
    script.replace(at, kSystemFlag.size(), "true");
  }
  return script;
}

// A click on a toast brings the window of its page forward, as a browser's does. Each step is
// best effort: one that fails does not stop the next.
void bring_forward(const std::shared_ptr<shell::Window>& window, const std::string& token) {
  if (!window) return;  // closed since
  (void)window->unminimize();
  (void)window->show();
  if (!token.empty()) (void)window->set_activation_token(token);
  (void)window->set_focus();
}

}  // namespace

// The service's lists, each behind its own lock; no code path holds two of them at once.
struct NotificationService::State {
  // A null notifier stands for the system's.
  State(IdentityLookup id, std::string name, std::shared_ptr<Notifier> n)
      : identity(std::move(id)),
        product_name(std::move(name)),
        notifier(n ? std::move(n) : make_system_notifier(product_name)) {}

  const IdentityLookup identity;
  const std::string product_name;
  const std::shared_ptr<Notifier> notifier;

  std::mutex action_types_mutex;
  std::map<std::string, ActionType> action_types;

  std::mutex listeners_mutex;
  std::vector<Listener> listeners;

  std::mutex handlers_mutex;
  std::vector<ActionHandler> handlers;

  // The toasts whose "notification" thread waits for an outcome, oldest first.
  std::mutex waiting_mutex;
  std::list<std::shared_ptr<OutcomeSlot>> waiting;
  std::atomic<std::size_t> threads{0};

  // Forgets the listeners whose channel no longer reaches its page (its document went away).
  void forget_gone_listeners() {
    std::lock_guard lock(listeners_mutex);
    std::erase_if(listeners, [](const Listener& l) { return !l.channel->reaches_page(); });
  }

  bool somebody_listens() {
    {
      std::lock_guard lock(handlers_mutex);
      if (!handlers.empty()) return true;
    }
    forget_gone_listeners();
    std::lock_guard lock(listeners_mutex);
    for (const auto& l : listeners) {
      if (follows_toasts(l.event)) return true;
    }
    return false;
  }

  // A click can reach nobody: every waiting thread goes.
  void release_waits_unless_listened() {
    if (somebody_listens()) return;
    std::list<std::shared_ptr<OutcomeSlot>> released;
    {
      std::lock_guard lock(waiting_mutex);
      released.swap(waiting);
    }
    for (const auto& slot : released) slot->release();
  }

  // Enters a toast among the waiting ones; past the limit the oldest one is released.
  void start_waiting(const std::shared_ptr<OutcomeSlot>& slot) {
    std::shared_ptr<OutcomeSlot> oldest;
    {
      std::lock_guard lock(waiting_mutex);
      if (waiting.size() >= kMostWaiting) {
        oldest = std::move(waiting.front());
        waiting.pop_front();
      }
      waiting.push_back(slot);
    }
    if (oldest) oldest->release();
    // The page may have gone since notify saw it listening.
    release_waits_unless_listened();
  }

  void stop_waiting(const std::shared_ptr<OutcomeSlot>& slot) {
    std::lock_guard lock(waiting_mutex);
    waiting.remove(slot);
  }

  std::optional<ActionType> action_type(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    std::lock_guard lock(action_types_mutex);
    const auto it = action_types.find(*id);
    if (it == action_types.end()) return std::nullopt;
    return it->second;
  }

  // Hands an "actionPerformed" payload to the in-process handlers, then to the page's
  // listeners, in the order they registered.
  void deliver(const std::string& action_id, const Json& notification) {
    const Json payload{
        {"actionId", action_id}, {"inputValue", nullptr}, {"notification", notification}};
    std::vector<ActionHandler> to_call;
    {
      std::lock_guard lock(handlers_mutex);
      to_call = handlers;
    }
    for (const auto& handler : to_call) {
      try {
        handler(payload);
      } catch (...) {
        // One failing handler does not keep the payload from the others.
        trace::dropped("notification click handler");
      }
    }
    send(kActionPerformed, payload);
  }

  // Sends `payload` to every listener of `event`, in the order they registered.
  void send(std::string_view event, const Json& payload) {
    std::vector<std::shared_ptr<shell::Channel>> channels;
    {
      std::lock_guard lock(listeners_mutex);
      for (const auto& l : listeners) {
        if (l.event == event) channels.push_back(l.channel);
      }
    }
    for (const auto& channel : channels) channel->send(payload);
  }

  // The body of one "notification" thread: show the toast, wait for how it ended, and tell
  // the listeners: an activation as "actionPerformed" (after bringing the page's window
  // forward), and the toast's appearance, end and failure to their own listeners. A released
  // wait ends the thread with nothing sent.
  static void show_and_wait(const std::shared_ptr<State>& state, const ToastRequest& request,
                            const Json& notification,
                            const std::weak_ptr<shell::Window>& window) noexcept {
    thread::set_current_name("notification");
    struct Count {
      std::atomic<std::size_t>& threads;
      ~Count() { --threads; }
    } counted{state->threads};  // the thread was counted when it was started
    try {
      auto slot = std::make_shared<OutcomeSlot>();
      // The handler holds the state weakly: the notifier that keeps the handler is the state's.
      state->start_waiting(slot);
      state->notifier->show(request,
                            [weak = std::weak_ptr<State>(state), id = request.id,
                             sender = std::make_shared<OutcomeSender>(slot)](ToastOutcome outcome) {
                              if (outcome.kind == ToastOutcome::Kind::Shown) {
                                if (const auto s = weak.lock()) s->send(kShown, Json{{"id", id}});
                                return;
                              }
                              sender->slot->put(std::move(outcome));
                            });
      auto outcome = slot->take();
      state->stop_waiting(slot);
      if (!outcome) {
        // Nobody is told: the page never waits on a toast.
        const std::string dropped =
            "failed to get notification response: " + outcome.error().message;
        static_cast<void>(dropped);
        return;
      }
      switch (outcome->kind) {
        case ToastOutcome::Kind::Activated:
          bring_forward(window.lock(), outcome->activation_token);
          state->deliver(outcome->detail, notification);
          break;
        case ToastOutcome::Kind::Dismissed:
          state->send(kClosed, Json{{"id", request.id}});
          break;
        case ToastOutcome::Kind::Failed:
          state->send(kFailed, Json{{"id", request.id}, {"error", outcome->detail}});
          break;
        case ToastOutcome::Kind::Shown:
          break;  // reported as it happens, never the end
      }
    } catch (...) {
      // Nothing may leave a thread body; a toast that cannot be followed is dropped.
      trace::dropped("notification thread");
    }
  }
};

ToastRequest make_toast_request(const NotificationData& data, std::string identifier,
                                std::string_view product_name, const ActionType* buttons_from) {
  ToastRequest request;
  request.id = data.id;
  request.identity = std::move(identifier);
  request.title = data.title ? *data.title : std::string(product_name);
  request.body = data.body.value_or(std::string());
  request.sound = data.sound;
  if (buttons_from) {
    for (const auto& action : buttons_from->actions)
      request.buttons.push_back({action.title, action.id});
  }
  return request;
}

namespace {

IdentityLookup fixed_identity(std::string identifier) {
  return [identifier = std::move(identifier)]() -> Result<std::string> { return identifier; };
}

}  // namespace

NotificationService::NotificationService(std::string identifier, std::string product_name)
    : NotificationService(fixed_identity(std::move(identifier)), std::move(product_name), nullptr) {
}

NotificationService::NotificationService(std::string identifier, std::string product_name,
                                         std::shared_ptr<Notifier> notifier)
    : NotificationService(fixed_identity(std::move(identifier)), std::move(product_name),
                          std::move(notifier)) {}

NotificationService::NotificationService(IdentityLookup identity, std::string product_name)
    : NotificationService(std::move(identity), std::move(product_name), nullptr) {}

NotificationService::NotificationService(IdentityLookup identity, std::string product_name,
                                         std::shared_ptr<Notifier> notifier)
    : state_(std::make_shared<State>(std::move(identity), std::move(product_name),
                                     std::move(notifier))),
      page_script_(with_system_flag(std::string(kNotificationShim))) {}

NotificationService::~NotificationService() = default;

bool NotificationService::has_command(std::string_view command) const {
  static constexpr std::string_view kCommands[] = {
      "notify",        "request_permission", "is_permission_granted", "register_action_types",
      "remove_active", "register_listener",  "remove_listener",
  };
  for (auto c : kCommands) {
    if (c == command) return true;
  }
  return false;
}

void NotificationService::document_started(std::string_view) {
  state_->release_waits_unless_listened();
}

std::size_t NotificationService::thread_count() const { return state_->threads.load(); }

std::size_t NotificationService::listener_count() const {
  std::lock_guard lock(state_->listeners_mutex);
  return state_->listeners.size();
}

void NotificationService::add_action_handler(ActionHandler handler) {
  std::lock_guard lock(state_->handlers_mutex);
  state_->handlers.push_back(std::move(handler));
}

shell::CommandResult NotificationService::invoke(shell::Application& app,
                                                 const shell::Invocation& call) {
  const shell::Args args(call);
  State& state = *state_;
  const std::string& command = call.command;

  if (command == "notify") {
    auto data = read_argument<NotificationData>(args, "options", read_notification_data);
    if (!data) return std::move(data).error();
    auto identity = state.identity();
    if (!identity) return std::move(identity).error();
    if (!state.somebody_listens()) {
      // Fire and forget: the page never waits on the toast system.
      const bool posted = app.pool().post(
          [notifier = state.notifier,
           request = make_toast_request(*data, std::move(*identity), state.product_name, nullptr)] {
            notifier->show(request, nullptr);
          });
      static_cast<void>(posted);  // refused only while the application shuts down
      return Json(nullptr);
    }
    const auto type = state.action_type(data->action_type_id);
    ToastRequest request = make_toast_request(*data, std::move(*identity), state.product_name,
                                              type ? &*type : nullptr);
    std::weak_ptr<shell::Window> window = app.window(call.caller.window_label);
    ++state.threads;
    try {
      std::thread(&State::show_and_wait, state_, std::move(request), to_json(*data),
                  std::move(window))
          .detach();
    } catch (const std::system_error& e) {
      --state.threads;
      return make_error(std::string("failed to start the notification thread: ") + e.what());
    }
    return Json(nullptr);
  }

  if (command == "request_permission") return Json("granted");
  if (command == "is_permission_granted") return Json(true);

  if (command == "register_action_types") {
    auto types = read_argument<std::vector<ActionType>>(args, "types", read_action_types);
    if (!types) return std::move(types).error();
    std::lock_guard lock(state.action_types_mutex);
    for (auto& type : *types) {
      std::string id = type.id;
      state.action_types.insert_or_assign(std::move(id), std::move(type));
    }
    return Json(nullptr);
  }

  if (command == "remove_active") {
    // The page's notifications are taken off the screen (close() of the page's objects).
    auto ids = read_argument<std::vector<std::int32_t>>(args, "notifications", read_active_ids);
    if (!ids) return std::move(ids).error();
    for (const auto id : *ids) state.notifier->withdraw(id);
    return Json(nullptr);
  }

  if (command == "register_listener") {
    auto event = args.get<std::string>("event");
    if (!event) return std::move(event).error();
    auto channel = args.channel("handler");
    if (!channel) return std::move(channel).error();
    std::lock_guard lock(state.listeners_mutex);
    state.listeners.push_back({std::move(*event), std::move(*channel), call.caller.window_label});
    return Json(nullptr);
  }

  if (command == "remove_listener") {
    auto event = args.get<std::string>("event");
    if (!event) return std::move(event).error();
    auto channel_id = args.get<std::uint32_t>("channelId");
    if (!channel_id) return std::move(channel_id).error();
    {
      std::lock_guard lock(state.listeners_mutex);
      std::erase_if(state.listeners, [&](const Listener& l) {
        return l.event == *event && l.channel->id() == *channel_id;
      });
    }
    state.release_waits_unless_listened();
    return Json(nullptr);
  }

  return make_error("Command " + command + " not found");  // has_command said no
}

}  // namespace brevanto::notification
