#include "src/lib/run_application.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "services/window_state/window_state_store.h"
#include "src/base/random.h"
#include "src/base/z85.h"
#include "src/lib/fatal.h"
#include "src/lib/flavour.h"
#include "src/lib/interim.h"
#include "src/lib/large_stack_thread.h"
#include "src/lib/main_window_setup.h"
#include "src/opener/opener_service.h"
#include "src/shell/window_shell.h"
#include "src/single_instance/guard.h"

namespace brevanto::lib {

namespace {

constexpr std::size_t kManifestStackBytes = 8 * 1024 * 1024;

// The page bridge's key for this run: 16 random bytes, Z85-encoded to 20 characters.
Result<std::string> draw_invoke_key() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = random::fill(bytes); !filled) return std::move(filled).error();
  return z85::encode(bytes);
}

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

}  // namespace

void run_application() noexcept {
  // 1. The configuration starts with the bridge's key for this run.
  auto invoke_key = draw_invoke_key();
  if (!invoke_key) could_not_start(invoke_key.error());

  shell::ShellConfig config;
  // 2. The native services, in this order: single-instance, notification, opener, window-state.
  config.services.push_back(std::make_shared<single_instance::SingleInstanceGuard>(
      [](const shell::Application&) { return std::string(interim::kIdentifier); }));
  config.services.push_back(std::make_shared<opener::OpenerService>(opener::make_system_opener()));
  // All six state aspects, nothing excluded, the default file name.
  config.services.push_back(
      std::make_shared<window_state::WindowStateStore>(interim::config_folder));

  // 3. The setup step: the main window.
  config.setup = [](shell::WindowShell& shell) {
    return create_main_window(shell, build_flavour().app_origin);
  };
  config.setup_failed = [](const Error& error) {
    fatal_error(std::string(kSetupFailed) + error.message);
  };

  // 4. The compiled-in configuration, built on its own large-stack thread.
  std::string data_folder;
  auto built = run_on_large_stack("manifest", kManifestStackBytes,
                                  [&data_folder] { data_folder = interim::local_data_folder(); });
  if (!built) fatal_error("unable to create thread with 8MiB stack: " + built.error().message);
  config.browsing_data_folder = data_folder;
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
