/*
 * Settles at start-up whether this process goes on or ends with status 0. claim(), where used,
 * must run before start(): it leaves behind either an early lock, which start() passes to
 * start_guard, or the handed_over_ flag.
 */
#include "src/single_instance/guard.h"

#include <cstdlib>

#include "src/shell/application.h"
#include "src/single_instance/guard_transport.h"

namespace brevanto::single_instance {

void exit_process(int status) { std::exit(status); }

SingleInstanceGuard::SingleInstanceGuard(IdentifierSource identifier,
                                         LaunchCallback on_second_launch, ExitProcess exit)
    : identifier_(std::move(identifier)),
      on_second_launch_(std::move(on_second_launch)),
      exit_(std::move(exit)) {}

void SingleInstanceGuard::claim(std::string_view identifier) {
  EarlyClaim claim = claim_early(identifier);
  if (claim.handed_over) {
    // Set before exit_, so that when exit_ returns, start() exits again and never reaches
    // start_guard.
    handed_over_ = true;
    exit_(0);
    return;  // reached only where tests replace the exit
  }
  early_lock_ = std::move(claim.lock);
}

Result<void> SingleInstanceGuard::start(shell::Application& app) {
  if (handed_over_) {
    exit_(0);
    return {};
  }
  // early_lock_ is null here if claim() was not called.
  auto started =
      start_guard(identifier_(app), std::make_shared<HandlerRecord>(app, on_second_launch_),
                  std::move(early_lock_));
  if (started.handles) {
    // The application owns the handles from here on.
    app.add_resource(std::move(started.handles));
    return {};
  }
  exit_(0);
  return {};  // reached only where tests replace the exit
}

shell::CommandResult SingleInstanceGuard::invoke(shell::Application&,
                                                 const shell::Invocation& call) {
  return make_error("Command " + call.command + " not found");
}

}  // namespace brevanto::single_instance
