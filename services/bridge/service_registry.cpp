/*
 * Keeps the services in one list whose first builtin_count_ entries are the built-in groups. Both
 * ways of adding refuse a null service or a taken name, and the start, window and exit steps all
 * walk the list from the front.
 */
#include "services/bridge/service_registry.h"

namespace brevanto::bridge {

Result<void> ServiceRegistry::add(std::shared_ptr<shell::Service> service) {
  if (!service) return make_error("no service given");
  if (find(service->name())) {
    return make_error("a service named " + std::string(service->name()) + " is already registered");
  }
  services_.push_back(std::move(service));
  return {};
}

Result<void> ServiceRegistry::add_builtin(std::shared_ptr<shell::Service> service) {
  if (!service) return make_error("no service given");
  if (find(service->name())) {
    return make_error("a service named " + std::string(service->name()) + " is already registered");
  }
  // With two groups and one program service, [a, b, p], a new group c goes in at index 2 and gives
  // [a, b, c, p].
  services_.insert(services_.begin() + static_cast<std::ptrdiff_t>(builtin_count_),
                   std::move(service));
  ++builtin_count_;
  return {};
}

// The pointer is not owning; it stays valid while the registry holds the service, even if the list
// grows.
shell::Service* ServiceRegistry::find(std::string_view name) const {
  for (const auto& service : services_) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

std::vector<std::string> ServiceRegistry::page_scripts() const {
  std::vector<std::string> scripts;
  for (const auto& service : services_) {
    if (auto script = service->page_script(); !script.empty()) scripts.push_back(std::move(script));
  }
  return scripts;
}

Result<void> ServiceRegistry::start_all(shell::Application& app) {
  for (const auto& service : services_) {
    // Services started before the failure are not stopped here.
    if (auto started = service->start(app); !started) return started;
  }
  return {};
}

void ServiceRegistry::window_created(shell::Application& app,
                                     const std::shared_ptr<shell::Window>& window) {
  for (const auto& service : services_) service->window_created(app, window);
}

void ServiceRegistry::exit_all(shell::Application& app) {
  // Runs for every registered service, whether or not its start was reached.
  for (const auto& service : services_) service->exit(app);
}

bool ServiceRegistry::has_service(std::string_view service) const {
  return find(service) != nullptr;
}

bool ServiceRegistry::has_command(std::string_view service, std::string_view command) const {
  const auto* found = find(service);
  // An unknown service gives false, the same as an unknown command.
  return found && found->has_command(command);
}

}  // namespace brevanto::bridge
