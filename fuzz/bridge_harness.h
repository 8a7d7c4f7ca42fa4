// A page bridge wired to fakes for the fuzz targets: a sink that counts scripts, a capability
// check that admits every "plugin:" address of the main window, an echo service, the built-in
// command groups and the notification service with a notifier that shows nothing. One bridge
// is made per input, so no state carries from one input to the next; its destructor waits for
// the commands still running.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/bridge/page_bridge.h"
#include "services/bridge/transport.h"
#include "services/notification/notification_service.h"
#include "services/notification/notifier.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace brevanto::fuzz {

inline constexpr std::string_view kKey = "Ab3de.fGh1:jK+lm=N^o";
inline constexpr std::string_view kRemoteUrl = "https://mail.brevanto.test/mail/INBOX";
inline constexpr std::string_view kRemoteOrigin = "https://mail.brevanto.test";

class CountingSink : public bridge::ScriptSink {
 public:
  std::atomic<int> scripts{0};
  void run_script(std::string_view, std::string) override { ++scripts; }
};

class AdmitPlugins : public bridge::CommandCheck {
 public:
  mutable std::atomic<int> checks{0};
  std::optional<std::string> refusal(std::string_view address,
                                     const shell::Caller& caller) const override {
    ++checks;
    if (!address.starts_with("plugin:") || caller.window_label != "main")
      return "Command " + std::string(address) + " not allowed by ACL";
    return std::nullopt;
  }
};

class SilentNotifier : public notification::Notifier {
 public:
  void show(const notification::ToastRequest&, notification::OutcomeHandler) override {}
};

// "fuzz|echo" answers its payload.
class EchoService : public shell::Service {
 public:
  std::atomic<int> invocations{0};
  std::string_view name() const override { return "fuzz"; }
  bool has_command(std::string_view c) const override { return c == "echo"; }
  shell::CommandResult invoke(shell::Application&, const shell::Invocation& call) override {
    ++invocations;
    return call.payload->value;
  }
};

inline bridge::BuiltinConfig builtin_config() {
  bridge::BuiltinConfig config;
  config.app = {"Brevanto", "1.0.0", "com.brevanto.desktop", "nsis", "0.1.0-fuzz"};
  config.folders.roaming_app_data = []() -> Result<std::string> {
    return std::string("/nonexistent/brevanto-fuzz/config");
  };
  config.folders.local_app_data = []() -> Result<std::string> {
    return std::string("/nonexistent/brevanto-fuzz/share");
  };
  config.folders.identifier = "com.brevanto.desktop";
  return config;
}

// The application outlives every bridge: its pool runs the commands.
inline shell::testing::FakeApplication& application() {
  static auto* app = new shell::testing::FakeApplication;
  return *app;
}

struct BridgeUnderTest {
  CountingSink sink;
  AdmitPlugins check;
  std::shared_ptr<EchoService> echo = std::make_shared<EchoService>();
  std::optional<bridge::PageBridge> bridge;

  BridgeUnderTest() {
    // A fresh window per input: the fake records every operation called on it.
    application().add_window(std::make_shared<shell::testing::FakeWindow>("main"));
    bridge.emplace(bridge::InvokeKey::for_testing(std::string(kKey)), sink,
                   bridge::PathStyle::Posix);
    (void)bridge->register_service(echo);
    (void)bridge->register_service(std::make_shared<notification::NotificationService>(
        "com.brevanto.desktop", "Brevanto", std::make_shared<SilentNotifier>()));
    (void)bridge->register_builtin_groups(builtin_config());
    bridge->attach(application(), check);
  }
  // Waits for every command to answer.
  void finish() { bridge.reset(); }
};

}  // namespace brevanto::fuzz
