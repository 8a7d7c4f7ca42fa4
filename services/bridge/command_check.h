// What the bridge asks before it dispatches a call: may this caller call this command? The
// capability grant answers; tests give a fake.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/shell/service.h"

namespace brevanto::bridge {

class CommandCheck {
 public:
  virtual ~CommandCheck() = default;
  // Empty when the call may go on; otherwise the refusal text the page receives
  // ("Command <address> not allowed by ACL").
  [[nodiscard]] virtual std::optional<std::string> refusal(std::string_view address,
                                                           const shell::Caller& caller) const = 0;
};

// The registered services, as the grant's tools see them.
class ServiceDirectory {
 public:
  virtual ~ServiceDirectory() = default;
  [[nodiscard]] virtual bool has_service(std::string_view service) const = 0;
  [[nodiscard]] virtual bool has_command(std::string_view service,
                                         std::string_view command) const = 0;
};

}  // namespace brevanto::bridge
