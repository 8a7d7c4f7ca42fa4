// Hands addresses to the user's own programs: the default browser for web addresses, the
// default mail program for mail links, whatever the system has registered for other schemes,
// and the file manager for folders. Opening is the job here, so an address reaches the system
// as one argument and never through a shell command line.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::opener {

class ExternalOpener {
 public:
  virtual ~ExternalOpener() = default;

  // Opens `address` with the default program for its kind, or with `program` when given (the
  // address then goes to it as its one argument). An existing folder is shown in the file
  // manager. Returns once the system has accepted or refused the request, without waiting for
  // the started program; a refusal carries the system's error code.
  [[nodiscard]] virtual Result<void> open(
      std::string_view address, std::optional<std::string_view> program = std::nullopt) = 0;
};

// The system's opener: GIO's default-handler launcher on Linux, ShellExecuteExW on Windows.
[[nodiscard]] std::shared_ptr<ExternalOpener> make_system_opener();

}  // namespace brevanto::opener
