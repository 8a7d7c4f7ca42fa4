// What every platform shell does the same way: the registered services and their life cycle
// (start in order, window-created hooks, the setup step, the exit path), the open windows by
// label, the worker pool and the resources kept until exit. A platform shell adds its event
// loop, its main-thread queue, and its windows and web views.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/task_pool.h"
#include "src/shell/main_queue.h"
#include "src/shell/web_gate.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell {

class ShellCore : public WindowShell {
 public:
  explicit ShellCore(ShellConfig config);
  ~ShellCore() override;
  ShellCore(const ShellCore&) = delete;
  ShellCore& operator=(const ShellCore&) = delete;

  // Application
  [[nodiscard]] const manifest::AppManifest& manifest() const override;
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const override;
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const override;
  [[nodiscard]] Service* service(std::string_view name) const override;
  [[nodiscard]] TaskPool& pool() override { return pool_; }
  void add_resource(std::shared_ptr<void> resource) override;

  // WindowShell
  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowSpec spec) final;
  void run_script(std::string_view webview_label, std::string script) final;
  void run_script_in_document(std::string_view webview_label, std::uint64_t document,
                              std::string script) final;

  // For the windows.
  [[nodiscard]] const ShellConfig& config() const noexcept { return config_; }
  // Everything that arrives from web content goes through here.
  [[nodiscard]] const WebGate& gate() const noexcept { return gate_; }
  // A window went away (main thread); the last one ends the loop.
  void window_destroyed(const std::string& label) noexcept;
  // Ends the loop; the exit path then runs as after the last window closed.
  virtual void request_exit() noexcept = 0;

 protected:
  // The platform's parts.
  [[nodiscard]] virtual MainQueue& main_queue() noexcept = 0;
  // Makes a window and its web view, not yet shown.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> build_window(WindowSpec spec) = 0;
  // Starts loading the page of a window made by build_window (shown or not).
  virtual void start_loading(Window& window) = 0;
  // Runs script in a window's web view (main thread).
  virtual void run_script_in(Window& window, std::string script) = 0;
  // The count of the window's committed documents (main thread); 0 where they are not counted.
  [[nodiscard]] virtual std::uint64_t committed_document(const Window& window) const {
    (void)window;
    return 0;
  }
  // Closes a window still open when the exit path has run.
  virtual void close_at_exit(Window& window) noexcept = 0;

  // Attaches the page transport and runs the services' start-up steps, in registration order.
  [[nodiscard]] Result<void> start_services();
  // The setup step, once the loop runs; a failure is reported and ends the process.
  void run_setup() noexcept;
  // Once, whichever way the loop ends: queued work, exit hooks, worker pool, resources (newest
  // first), then the windows still open.
  void exit_path() noexcept;
  // Drops the windows still held; for the platform shell's destructor,
  // so that they go before the engine state they use.
  void release_windows() noexcept;

  ShellConfig config_;
  WebGate gate_;
  TaskPool pool_;

 private:
  bool exited_ = false;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Window>, std::less<>> windows_;

  std::mutex resources_mutex_;
  std::vector<std::shared_ptr<void>> resources_;
};

}  // namespace brevanto::shell
