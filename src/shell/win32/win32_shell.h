// The Win32 + WebView2 window shell: the application with its message loop, its hidden
// event-target window, its windows and their web views. Everything here runs on the main thread
// unless a comment says otherwise.
#pragma once

#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/task_pool.h"
#include "src/shell/win32/main_queue.h"
#include "src/shell/win32/webview2.h"
#include "src/shell/win32/win32_support.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell::win32 {

class Win32Window;

// Which web engine the windows carry. None leaves the client area empty: the windows, the loop
// and the exit path can then be exercised where no WebView2 runtime exists.
enum class WebEngine { WebView2, None };

// The class name of the shell's hidden event-target window, which receives the session's end.
inline constexpr wchar_t kEventTargetClass[] = L"Brevanto.EventTarget";
// The class name of the shell's top-level windows.
inline constexpr wchar_t kWindowClass[] = L"Brevanto.Window";

class Win32Shell final : public WindowShell {
 public:
  Win32Shell(ShellConfig config, WebEngine engine);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Makes the event-target window, attaches the transport and runs the services' start-up
  // steps.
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
  [[nodiscard]] WebEngine engine() const noexcept { return engine_; }
  // The web engine's environment, made with the first window that needs it.
  [[nodiscard]] Result<WebView2Runtime*> web_runtime();
  void window_destroyed(const std::string& label) noexcept;
  // A request on the local scheme from a window's web view: the local page for GET and HEAD,
  // the page transport's primary path for the rest.
  void handle_scheme_request(Win32Window& window, LocalSchemeRequest request,
                             std::function<void(SchemeResponse)> respond) noexcept;
  // Ends the loop; the exit path then runs as after the last window closed.
  void request_exit() noexcept;

 private:
  static LRESULT CALLBACK event_target_proc(HWND hwnd, UINT message, WPARAM wparam,
                                            LPARAM lparam) noexcept;
  void on_ready() noexcept;
  // Exit hooks, worker pool, resources, remaining windows: once, whichever way the loop ends.
  void exit_path() noexcept;

  ShellConfig config_;
  WebEngine engine_;
  MainQueue queue_;
  TaskPool pool_;
  UniqueWindow event_target_;
  std::unique_ptr<WebView2Runtime> runtime_;
  bool exited_ = false;

  mutable std::mutex windows_mutex_;
  std::map<std::string, std::shared_ptr<Win32Window>, std::less<>> windows_;

  std::mutex resources_mutex_;
  std::vector<std::shared_ptr<void>> resources_;
};

// Builds the shell on the calling thread, which becomes the main thread.
[[nodiscard]] Result<std::shared_ptr<WindowShell>> build_win32_shell(ShellConfig config,
                                                                     WebEngine engine);

// Makes this process aware of each monitor's DPI (once, before any window exists).
void set_per_monitor_dpi_awareness() noexcept;

}  // namespace brevanto::shell::win32
