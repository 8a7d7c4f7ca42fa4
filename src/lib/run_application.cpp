#include "src/lib/run_application.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "manifest/app_manifest.h"
#include "manifest/local_assets.h"
#include "services/notification/notification_service.h"
#include "services/notification/toast_identity.h"
#include "services/window_state/window_state_store.h"
#include "src/base/thread.h"
#include "src/lib/bridge_transport.h"
#include "src/lib/fatal.h"
#include "src/lib/flavour.h"
#include "src/lib/large_stack_thread.h"
#include "src/lib/main_window_setup.h"
#include "src/opener/opener_service.h"
#include "src/shell/shell_version.h"
#include "src/shell/window_shell.h"
#include "src/single_instance/guard.h"

namespace brevanto::lib {

namespace {

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;

std::optional<shell::TrustedCertificate> trusted_certificate() {
  const Flavour& flavour = build_flavour();
  if (flavour.trusted_certificate.empty()) return std::nullopt;
  shell::TrustedCertificate certificate{std::string(flavour.trusted_certificate), {}};
  const std::string hosts(flavour.trusted_certificate_hosts);
  std::size_t start = 0;
  while (start <= hosts.size()) {
    const auto end = std::min(hosts.find(';', start), hosts.size());
    if (end > start) certificate.hosts.push_back(hosts.substr(start, end - start));
    start = end + 1;
  }
  return certificate;
}

[[noreturn]] void could_not_start(const Error& error,
                                  std::source_location where = std::source_location::current()) {
  fatal_error(std::string(kCouldNotStart) + ": " + error.message, where);
}

// Builds the manifest for this build's origin; a failure is fatal on the manifest thread.
manifest::AppManifest make_manifest() {
  auto sources = manifest::default_manifest_sources();
  sources.app_origin = std::string(build_flavour().app_origin);
  auto built = manifest::build_manifest(sources);
  if (!built) fatal_error("unable to build the application manifest: " + built.error().message);
  return std::move(built).value();
}

shell::LocalAssetServer asset_lookup(std::shared_ptr<const manifest::AppManifest> record) {
  return [record = std::move(record)](
             std::string_view request_path) -> std::optional<shell::LocalAsset> {
    auto served = manifest::serve_local_asset(record->assets, request_path);
    if (!served) return std::nullopt;
    return shell::LocalAsset{served->mime,
                             std::vector<std::uint8_t>(served->bytes.begin(), served->bytes.end())};
  };
}

}  // namespace

void run_application() noexcept {
  // The fatal-error report names the thread: where the system gives the process's first thread
  // no name of its own (Windows), it is "main".
  if (thread::current_name() == "<unnamed>") thread::set_current_name("main");
  shell::prepare_engine_process();

  // Where the platform allows it (Linux), the guard takes its lock before anything else, so
  // that a second launch hands over at once, without a display and without starting the
  // toolkit or the web engine. Elsewhere the lock is taken in the guard's start-up step.
  auto guard = std::make_shared<single_instance::SingleInstanceGuard>(
      [](const shell::Application& app) { return app.manifest().identity.identifier; });
  guard->claim(manifest::kIdentifier);

  // 1. The configuration starts with the bridge's key for this run, drawn before any service
  //    is registered.
  auto invoke_key = bridge::InvokeKey::draw();
  if (!invoke_key) could_not_start(invoke_key.error());
  auto transport = std::make_shared<BridgeTransport>(std::move(invoke_key).value(),
                                                     std::string(shell::kShellVersion));

  shell::ShellConfig config;
  const auto add_service = [&config, &transport](std::shared_ptr<shell::Service> service) {
    if (auto added = transport->register_service(service); !added) could_not_start(added.error());
    config.services.push_back(std::move(service));
  };
  // 2. The native services, in this order: single-instance, notification, opener, window-state.
  add_service(std::move(guard));
  // Toasts are raised under the application identifier (or the development identity when the
  // executable runs from a build folder), looked up for each toast.
  add_service(std::make_shared<notification::NotificationService>(
      [] { return notification::toast_identity(manifest::kIdentifier); },
      std::string(manifest::kProductName)));
  add_service(std::make_shared<opener::OpenerService>(opener::make_system_opener()));
  // All six state aspects, nothing excluded, the default file name, in the configuration
  // folder (read when the store starts, once the manifest exists).
  auto folders = std::make_shared<std::shared_ptr<const manifest::AppManifest>>();
  add_service(std::make_shared<window_state::WindowStateStore>(
      [folders]() -> Result<std::filesystem::path> {
        if (!*folders) return make_error("the application manifest is not built yet");
        return (*folders)->folder(manifest::AppFolder::Config);
      }));

  // 3. The setup step: the main window on the application origin.
  config.setup = [](shell::WindowShell& shell) {
    const std::string_view test_origin = build_flavour().setup_origin;
    return create_main_window(shell,
                              test_origin.empty() ? shell.manifest().origins.app : test_origin);
  };
  config.setup_failed = [](const Error& error) {
    fatal_error(std::string(kSetupFailed) + error.message);
  };

  // 4. The compiled-in manifest, built on its own large-stack thread.
  std::optional<manifest::AppManifest> built;
  auto ran =
      run_on_large_stack("manifest", kManifestStackBytes, [&built] { built = make_manifest(); });
  if (!ran) fatal_error("unable to create thread with 8MiB stack: " + ran.error().message);
  auto record = std::make_shared<const manifest::AppManifest>(std::move(*built));
  *folders = record;

  config.manifest = record;
  config.transport = transport;
  config.assets = asset_lookup(record);
  config.window_icon = record->window_icon;
  if (auto data = record->folder(manifest::AppFolder::LocalData)) {
    config.browsing_data_folder = data->string();
  }
  if (auto cache = record->folder(manifest::AppFolder::Cache)) {
    config.cache_folder = cache->string();
  }
  config.trusted_certificate = trusted_certificate();

  // 5. The application: event loop, then the services' start-up steps in order.
  auto shell = shell::build_shell(std::move(config));
  if (!shell) could_not_start(shell.error());

  // 6. The loop, until the last window is gone or the session ends.
  const int status = (*shell)->run();
  shell = make_error("exited");
  std::exit(status);
}

}  // namespace brevanto::lib
