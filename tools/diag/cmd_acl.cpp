// brevanto-diag acl: one call per line, {"cmd", "url", "window", "webview"}, answered as the
// page bridge answers it.
#include <filesystem>
#include <memory>
#include <string>

#include "manifest/app_manifest.h"
#include "services/bridge/grant_check.h"
#include "services/bridge/page_bridge.h"
#include "services/notification/notification_service.h"
#include "services/window_state/window_state_store.h"
#include "src/opener/opener_service.h"
#include "src/shell/shell_version.h"
#include "src/single_instance/guard.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

using manifest::AppManifest;

// Answers nothing: the tool runs no page.
class NoPage final : public bridge::ScriptSink {
 public:
  void run_script(std::string_view, std::string) override {}
};

// Raises nothing: the tool asks the services what they offer and never runs a command.
class NoNotifier final : public notification::Notifier {
 public:
  void show(const notification::ToastRequest&, notification::OutcomeHandler) override {}
};

// The page bridge's service registry as the program fills it: the shell's built-in groups
// with the data-channel group, then the program's four services. No tray service.
struct RegisteredServices {
  NoPage sink;
  bridge::PageBridge bridge{bridge::InvokeKey::for_testing("diag"), sink};
  Result<void> ready;

  explicit RegisteredServices(const AppManifest& m) {
    const std::shared_ptr<shell::Service> services[] = {
        std::make_shared<single_instance::SingleInstanceGuard>(
            [](const shell::Application& app) { return app.manifest().identity.identifier; }),
        std::make_shared<notification::NotificationService>(
            m.identity.identifier, m.identity.product_name, std::make_shared<NoNotifier>()),
        std::make_shared<opener::OpenerService>(std::shared_ptr<opener::ExternalOpener>()),
        std::make_shared<window_state::WindowStateStore>(
            []() -> Result<std::filesystem::path> { return make_error("no folder"); }),
    };
    for (const auto& service : services) {
      if (ready = bridge.register_service(service); !ready) return;
    }
    ready = bridge.register_builtin_groups(
        bridge::builtin_config_from(m, std::string(shell::kShellVersion)));
  }
};

json::Json acl_line(std::string_view line) {
  static const auto built = manifest::build_manifest(manifest::default_manifest_sources());
  if (!built) return error(built.error().message);
  static const RegisteredServices services(*built);
  if (!services.ready) return error(services.ready.error().message);
  static const manifest::AccessCheck check(built->grant, services.bridge.services(),
                                           std::string(bridge::kChannelFetchCommand));

  auto call = json::parse_unique(line);
  if (!call) return error(call.error().message);
  if (!call->is_object()) return error("expected an object");
  auto cmd = json::read_field<std::string>(*call, "cmd");
  if (!cmd) return error(cmd.error().message);
  auto url = json::read_field<std::string>(*call, "url");
  if (!url) return error(url.error().message);
  auto window = json::read_field_or<std::string>(*call, "window", "main");
  if (!window) return error(window.error().message);
  auto webview = json::read_field_or<std::string>(*call, "webview", "main");
  if (!webview) return error(webview.error().message);

  const auto answer = check.check(*cmd, {*window, *webview, *url});
  if (answer) return json::Json{{"allowed", true}};
  return json::Json{{"allowed", false}, {"error", answer.error().message}};
}

BREVANTO_DIAG_COMMAND("acl", "{cmd, url, window, webview} -> {allowed, error}", acl_line);

}  // namespace
}  // namespace brevanto::diag
