// The GTK 3 + WebKitGTK 4.1 window shell: the application with its event loop, its windows and
// their web views. Everything here runs on the main thread unless a comment says otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "src/shell/gtk/downloads.h"
#include "src/shell/gtk/gobject_ptr.h"
#include "src/shell/gtk/main_queue.h"
#include "src/shell/gtk/session_end.h"
#include "src/shell/shell_core.h"

namespace brevanto::shell::gtk {

class GtkShellWindow;

class GtkShell final : public ShellCore {
 public:
  explicit GtkShell(ShellConfig config);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Prepares the web engine and runs the services' start-up steps.
  [[nodiscard]] Result<void> start();

  // WindowShell
  [[nodiscard]] int run() override;

  // For the windows.
  [[nodiscard]] MainQueue& queue() noexcept { return queue_; }
  [[nodiscard]] WebKitWebContext* web_context() const noexcept { return context_.get(); }
  void request_exit() noexcept override;

 private:
  // ShellCore
  [[nodiscard]] shell::MainQueue& main_queue() noexcept override { return queue_; }
  [[nodiscard]] Result<std::shared_ptr<Window>> build_window(WindowSpec spec) override;
  void start_loading(Window& window) override;
  void run_script_in(Window& window, std::string script) override;
  [[nodiscard]] std::uint64_t committed_document(const Window& window) const override;
  void close_at_exit(Window& window) noexcept override;

  [[nodiscard]] Result<void> prepare_web_context();
  // The display connection is gone: the exit path runs at once, without the display, and the
  // process ends with status 0.
  [[noreturn]] void lose_display() noexcept;
  [[nodiscard]] std::shared_ptr<GtkShellWindow> window_for(WebKitWebView* view) const;
  void handle_scheme_request(WebKitURISchemeRequest* request) noexcept;
  [[nodiscard]] static Result<std::string> web_extension_folder();
  void initialize_web_extensions(WebKitWebContext* context) noexcept;

  MainQueue queue_;
  GObjectPtr<WebKitWebContext> context_;
  std::unique_ptr<Downloads> downloads_;  // goes before the context
  std::string extension_folder_;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<SessionEnd> session_end_;
};

}  // namespace brevanto::shell::gtk
