// What services and handlers see of the running application.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "src/base/task_pool.h"
#include "src/shell/service.h"
#include "src/shell/window.h"

namespace brevanto::manifest {
struct AppManifest;
}

namespace brevanto::shell {

class Application {
 public:
  virtual ~Application() = default;

  [[nodiscard]] virtual const manifest::AppManifest& manifest() const = 0;

  // The open window with this label, or null.
  [[nodiscard]] virtual std::shared_ptr<Window> window(std::string_view label) const = 0;
  [[nodiscard]] virtual std::vector<std::shared_ptr<Window>> windows() const = 0;

  // The registered service with this name, or null.
  [[nodiscard]] virtual Service* service(std::string_view name) const = 0;

  // The worker pool on which commands run.
  [[nodiscard]] virtual TaskPool& pool() = 0;

  // Keeps a resource alive until the application's resources are released at exit, after
  // the exit hooks; resources are released in reverse order of adding.
  virtual void add_resource(std::shared_ptr<void> resource) = 0;

  // A service of a known type; a missing service is a programming error (checked by callers).
  template <class T>
  [[nodiscard]] T* service_as(std::string_view name) const {
    return dynamic_cast<T*>(service(name));
  }
};

}  // namespace brevanto::shell
