// brevanto-diag acl: one call per line, {"cmd", "url", "window", "webview"}, answered as the
// page bridge answers it.
#include <set>
#include <string>

#include "manifest/app_manifest.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

using manifest::AppManifest;

// Stand-in for the bridge's service registry until the bridge exists: the services this
// program registers, each knowing the commands its catalogue entry names, and the bridge's
// channel group. No tray service is registered.
class RegisteredServices final : public manifest::ServiceDirectory {
 public:
  explicit RegisteredServices(const AppManifest& m) {
    constexpr const char* kServices[] = {
        "single-instance", "notification", "opener", "window-state", "path",  "event",
        "window",          "webview",      "app",    "resources",    "image", "menu"};
    for (const char* service : kServices) services_.insert(service);
    for (const auto& [key, defs] : m.permission_catalogue) {
      const std::string service(manifest::service_of_key(key));
      if (!services_.contains(service)) continue;
      for (const auto& [name, permission] : defs.permissions) {
        for (const auto& command : permission.allow) commands_.insert(service + "|" + command);
      }
    }
    std::string_view fetch = manifest::kChannelFetchAddress;
    fetch.remove_prefix(manifest::kCommandPrefix.size());
    services_.insert(std::string(fetch.substr(0, fetch.find('|'))));
    commands_.insert(std::string(fetch));
  }

  bool has_service(std::string_view service) const override { return services_.contains(service); }
  bool has_command(std::string_view service, std::string_view command) const override {
    return commands_.contains(std::string(service) + "|" + std::string(command));
  }

 private:
  std::set<std::string, std::less<>> services_;
  std::set<std::string, std::less<>> commands_;  // "service|command"
};

json::Json acl_line(std::string_view line) {
  static const auto built = manifest::build_manifest(manifest::default_manifest_sources());
  if (!built) return error(built.error().message);
  static const RegisteredServices services(*built);
  static const manifest::AccessCheck check(built->grant, services);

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
