// Test support for the guard's process tests: child processes of the probe program, an isolated
// guard (its own identifier, and on Linux its own runtime folder), and a raw sender that speaks
// to the endpoint directly.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevanto::single_instance::testing {

class ChildProcess {
 public:
  // arguments[0] is the program path, passed to the child as its own first argument.
  ChildProcess(const std::vector<std::string>& arguments, const std::string& working_directory);
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();  // kills the child if it still runs

  [[nodiscard]] bool started() const;
  // The next line of the child's standard output, without its line ending; none when nothing
  // came within the timeout or the output ended.
  [[nodiscard]] std::optional<std::string> read_line(std::chrono::milliseconds timeout);
  // The exit status, once the child has ended within the timeout.
  [[nodiscard]] std::optional<int> wait(std::chrono::milliseconds timeout);
  void kill();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One test's own guard: a fresh identifier and a fresh folder, removed at the end.
class GuardSandbox {
 public:
  GuardSandbox();
  GuardSandbox(const GuardSandbox&) = delete;
  GuardSandbox& operator=(const GuardSandbox&) = delete;
  ~GuardSandbox();

  [[nodiscard]] const std::string& identifier() const { return identifier_; }
  // Makes a folder in the sandbox; returns its path as a child sees it as working directory.
  [[nodiscard]] std::string make_folder(const std::string& name);

 private:
  std::string identifier_;
  std::string root_;
};

// The probe program, beside the test program.
[[nodiscard]] std::string probe_path();

// Sends one message straight to the running instance's endpoint; its answer, or none when there
// is no endpoint or no answer.
[[nodiscard]] std::optional<std::uint64_t> send_raw(const std::string& identifier,
                                                    std::uint64_t kind, const std::string& payload);

}  // namespace brevanto::single_instance::testing
