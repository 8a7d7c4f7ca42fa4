// The native services that page script can reach, in registration order: the shell's built-in
// command groups first, then the program's own services. Filled while the shell is configured,
// read-only afterwards (reads from any thread need no lock).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/bridge/command_check.h"
#include "src/base/result.h"
#include "src/shell/application.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

class ServiceRegistry : public ServiceDirectory {
 public:
  // Adds a service after those already registered. The shell keeps one service per name: a
  // second service with a name already taken is refused.
  [[nodiscard]] Result<void> add(std::shared_ptr<shell::Service> service);
  // Adds a built-in command group after the built-in groups already registered and before
  // every program service, whenever the program services were registered.
  [[nodiscard]] Result<void> add_builtin(std::shared_ptr<shell::Service> service);

  [[nodiscard]] shell::Service* find(std::string_view name) const;
  [[nodiscard]] const std::vector<std::shared_ptr<shell::Service>>& services() const {
    return services_;
  }

  // Non-empty page scripts, in registration order.
  [[nodiscard]] std::vector<std::string> page_scripts() const;

  // Start-up steps in registration order; the first failure stops and is returned.
  [[nodiscard]] Result<void> start_all(shell::Application& app);
  void window_created(shell::Application& app, const std::shared_ptr<shell::Window>& window);
  void exit_all(shell::Application& app);

  // ServiceDirectory.
  [[nodiscard]] bool has_service(std::string_view service) const override;
  [[nodiscard]] bool has_command(std::string_view service, std::string_view command) const override;

 private:
  std::vector<std::shared_ptr<shell::Service>> services_;
  std::size_t builtin_count_ = 0;
};

}  // namespace brevanto::bridge
