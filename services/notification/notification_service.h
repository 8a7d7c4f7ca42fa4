// The "notification" service: the page's browser notifications become desktop toasts, and
// clicks on them come back to the page as "actionPerformed" messages on its channels.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "services/notification/notification_data.h"
#include "services/notification/notifier.h"
#include "src/base/table_sizes.h"
#include "src/shell/service.h"

namespace brevanto::notification {

// The toast that notify raises for `data`: the title falls back to `product_name` (an empty
// title stays empty); `buttons_from` is the registered type named by the options'
// actionTypeId when somebody listens for clicks, and null otherwise.
[[nodiscard]] ToastRequest make_toast_request(const NotificationData& data, std::string identifier,
                                              std::string_view product_name,
                                              const ActionType* buttons_from);

// The identity a toast is raised under, looked up for each toast (see toast_identity.h); its
// failure rejects the notify call with the failure's text.
using IdentityLookup = std::function<Result<std::string>()>;

// A native-side callback that wants "actionPerformed" payloads.
using ActionHandler = std::function<void(const json::Json& payload)>;

class NotificationService final : public shell::Service {
 public:
  // `identifier` is the identity toasts are raised under; `product_name` is the title of a
  // toast whose page gave none. Toasts go to the system's notifier.
  NotificationService(std::string identifier, std::string product_name);
  NotificationService(std::string identifier, std::string product_name,
                      std::shared_ptr<Notifier> notifier);
  // The identity comes from `identity` for each toast.
  NotificationService(IdentityLookup identity, std::string product_name);
  NotificationService(IdentityLookup identity, std::string product_name,
                      std::shared_ptr<Notifier> notifier);
  ~NotificationService() override;

  [[nodiscard]] std::string_view name() const override { return "notification"; }
  [[nodiscard]] std::string page_script() const override { return page_script_; }
  [[nodiscard]] bool has_command(std::string_view command) const override;
  [[nodiscard]] shell::CommandResult invoke(shell::Application& app,
                                            const shell::Invocation& call) override;

  // Adds an in-process handler; it counts as somebody listening for clicks.
  void add_action_handler(ActionHandler handler);

  // The page's listeners whose document has gone are forgotten; with nobody left listening,
  // the toasts still waiting for a click let their threads go.
  void document_started(std::string_view webview_label) override;

  // At most this many "notification" threads wait for a click at once: a toast beyond it
  // releases the thread of the oldest one (a click on that toast then reaches nobody).
  static constexpr std::size_t kMostWaiting = 16;
  // "notification" threads alive, and the page's listeners kept.
  [[nodiscard]] std::size_t thread_count() const;
  [[nodiscard]] std::size_t listener_count() const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the threads that wait for toast outcomes
  std::string page_script_;
  table_sizes::TableSize threads_size_{"notification.threads", [this] { return thread_count(); }};
  table_sizes::TableSize listeners_size_{"notification.listeners",
                                         [this] { return listener_count(); }};
};

}  // namespace brevanto::notification
