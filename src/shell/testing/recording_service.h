// A service that records each life-cycle call a shell makes, for the shells' own tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/application.h"
#include "src/shell/service.h"

namespace brevanto::shell::testing {

// Records what the shell calls, in order, across services and resources.
struct Journal {
  // Guards add() only. Tests that read lines directly must do so when no other thread can still be
  // adding.
  std::mutex mutex;
  std::vector<std::string> lines;
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Writes one line for each life-cycle call, such as "start a", "window main for a" or "exit a
// windows=1". Services that share a journal show their order relative to each other.
class RecordingService : public Service {
 public:
  // The journal is kept by reference and must outlive the service.
  RecordingService(std::string name, Journal& journal, bool fail_start = false)
      : name_(std::move(name)), journal_(journal), fail_start_(fail_start) {}
  std::string_view name() const override { return name_; }
  Result<void> start(Application&) override {
    // Recorded before the failure is returned, so a service that cannot start still shows that it
    // was asked.
    journal_.add("start " + name_);
    if (fail_start_) return make_error(name_ + " cannot start");
    return {};
  }
  WindowShowing window_created(Application&, const std::shared_ptr<Window>& window) override {
    journal_.add("window " + window->label() + " for " + name_);
    return WindowShowing::ByShell;
  }
  void exit(Application& app) override {
    // The window count shows whether windows were still held when the exit hook ran.
    journal_.add("exit " + name_ + " windows=" + std::to_string(app.windows().size()));
  }
  bool has_command(std::string_view) const override { return false; }
  // has_command() denies every command, so this gives just an empty JSON value.
  CommandResult invoke(Application&, const Invocation&) override { return json::Json(); }

 private:
  std::string name_;
  Journal& journal_;
  bool fail_start_;
};

}  // namespace brevanto::shell::testing
