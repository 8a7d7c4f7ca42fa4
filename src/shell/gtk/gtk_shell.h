// The GTK 3 + WebKitGTK 4.1 window shell: the application with its event loop, its windows and
// their web views. Everything here runs on the main thread unless a comment says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/task_pool.h"
#include "src/shell/gtk/gobject_ptr.h"
#include "src/shell/gtk/main_queue.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell::gtk {

class GtkShellWindow;

class GtkShell final : public WindowShell {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Prepares the web engine and runs the services' start-up steps.
  [[nodiscard]] Result<void> start();

  // Application
  [[nodiscard]] const manifest::AppManifest& manifest() const override;
  [[nodiscard]] std::shared_ptr<Window> window(std::string_view label) const override;
  [[nodiscard]] std::vector<std::shared_ptr<Window>> windows() const override;
  [[nodiscard]] Service* service(std::string_view name) const override;
  [[nodiscard]] TaskPool& pool() override { return pool_; }
  void add_resource(std::shared_ptr<void> resource) override;

  // WindowShell
  [[nodiscard]] Result<std::shared_ptr<Window>> create_window(WindowSpec spec) override;
  [[nodiscard]] int run() override;
  void run_script(std::string_view webview_label, std::string script) override;

  // For the windows.
  [[nodiscard]] MainQueue& queue() noexcept { return queue_; }
  [[nodiscard]] const ShellConfig& config() const noexcept { return config_; }
  [[nodiscard]] WebKitWebContext* web_context() const noexcept { return context_.get(); }
  void window_destroyed(const std::string& label) noexcept;
  // Ends the loop; the exit path then runs as after the last window closed.
  void request_exit() noexcept;

 private:
  [[nodiscard]] Result<void> prepare_web_context();
  [[nodiscard]] std::shared_ptr<GtkShellWindow> window_for(WebKitWebView* view) const;
  void on_ready() noexcept;
  void handle_scheme_request(WebKitURISchemeRequest* request) noexcept;

  ShellConfig config_;
  MainQueue queue_;
  TaskPool pool_;
  GObjectPtr<WebKitWebContext> context_;
  GMainLoop* loop_ = nullptr;
  std::vector<guint> sources_;
  bool exiting_ = false;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<GtkShellWindow>, std::less<>> windows_;

  std::mutex resources_mutex_;
  std::vector<std::shared_ptr<void>> resources_;
};

}  // namespace brevanto::shell::gtk
