// What the first instance does with a second launch's hand-over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brevanto::shell {
class Application;
}

namespace brevanto::single_instance {

// Called on the first instance's main thread for each accepted hand-over. The activation token
// is the desktop's token of the second launch, where the platform's transport carries one
// (Linux); empty otherwise.
using LaunchCallback =
    std::function<void(shell::Application& app, const std::vector<std::string>& arguments,
                       const std::string& working_directory, const std::string& activation_token)>;

// The program's reaction to a second launch: the window labelled "main" is restored, shown and
// focused (with the launch's activation token, where there is one); each step's failure is
// ignored. The arguments are not used.
struct SecondLaunchHandler {
  void operator()(shell::Application& app, const std::vector<std::string>& arguments,
                  const std::string& working_directory,
                  const std::string& activation_token = {}) const;
};

// What the first instance's endpoint keeps: the application and the callback. The transports
// hand every received message to deliver().
class HandlerRecord {
 public:
  HandlerRecord(shell::Application& app, LaunchCallback callback)
      : app_(app), callback_(std::move(callback)) {}

  // Decodes the message and calls the callback; kinds other than 1542 and 1543 and a callback
  // that throws change nothing.
  void deliver(std::uint64_t kind, const void* data, std::size_t size,
               const std::string& activation_token = {}) noexcept;

 private:
  shell::Application& app_;
  LaunchCallback callback_;
};

}  // namespace brevanto::single_instance
