// The single-instance guard: one process of the program per user logon. The first launch takes
// the lock and opens the hand-over endpoint; a later launch hands its working directory and
// arguments to the running one and ends with status 0.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/shell/service.h"
#include "src/single_instance/second_launch.h"

namespace brevanto::single_instance {

class EarlyLock;

// Ends the process; the guard's second-launch path calls it with status 0. Tests replace it.
using ExitProcess = std::function<void(int status)>;
[[noreturn]] void exit_process(int status);

// The application identifier, read when the start-up step runs (the manifest exists only then).
using IdentifierSource = std::function<std::string(const shell::Application& app)>;

// The "single-instance" service: its start-up step is the guard's. It has no commands.
class SingleInstanceGuard : public shell::Service {
 public:
  explicit SingleInstanceGuard(IdentifierSource identifier,
                               LaunchCallback on_second_launch = SecondLaunchHandler{},
                               ExitProcess exit = exit_process);

  [[nodiscard]] std::string_view name() const override { return "single-instance"; }

  // Before the toolkit and the web engine start: where the platform takes its lock this early
  // (Linux), a second launch hands over here and ends with status 0, needing no display; a
  // first launch keeps the lock for start(). Elsewhere nothing happens until start().
  void claim(std::string_view identifier);

  // First instance: keeps the lock and endpoint as an application resource and returns.
  // Second instance: hands over and ends the process with status 0.
  [[nodiscard]] Result<void> start(shell::Application& app) override;

  [[nodiscard]] bool has_command(std::string_view) const override { return false; }
  [[nodiscard]] shell::CommandResult invoke(shell::Application& app,
                                            const shell::Invocation& call) override;

 private:
  IdentifierSource identifier_;
  LaunchCallback on_second_launch_;
  ExitProcess exit_;
  std::shared_ptr<EarlyLock> early_lock_;
  bool handed_over_ = false;
};

}  // namespace brevanto::single_instance
