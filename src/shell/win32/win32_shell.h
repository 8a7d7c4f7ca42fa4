// The Win32 + WebView2 window shell: the application with its message loop, its hidden
// event-target window, its windows and their web views. Everything here runs on the main thread
// unless a comment says otherwise.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/shell/shell_core.h"
#include "src/shell/win32/main_queue.h"
#include "src/shell/win32/network_watch.h"
#include "src/shell/win32/webview2.h"
#include "src/shell/win32/win32_support.h"

namespace brevanto::shell::win32 {

class Win32Window;

// Which web engine the windows carry. None leaves the client area empty: the windows, the loop
// and the exit path can then be exercised where no WebView2 runtime exists.
enum class WebEngine { WebView2, None };

// The class name of the shell's hidden event-target window, which receives the session's end.
inline constexpr wchar_t kEventTargetClass[] = L"Brevanto.EventTarget";
// The class name of the shell's top-level windows.
inline constexpr wchar_t kWindowClass[] = L"Brevanto.Window";

class Win32Shell final : public ShellCore {
 public:
  Win32Shell(ShellConfig config, WebEngine engine);
  ~Win32Shell() override;
  Win32Shell(const Win32Shell&) = delete;
  Win32Shell& operator=(const Win32Shell&) = delete;

  // Makes the event-target window, attaches the transport and runs the services' start-up
  // steps.
  [[nodiscard]] Result<void> start();

  // WindowShell
  [[nodiscard]] int run() override;

  // For the windows.
  [[nodiscard]] MainQueue& queue() noexcept { return queue_; }
  [[nodiscard]] WebEngine engine() const noexcept { return engine_; }
  using RuntimeReady = std::function<void(Result<WebView2Runtime*>)>;
  // The web engine's environment, made with the first window that needs it: `ready` is called
  // from the main loop once it exists (never inside this call). An error returned here means
  // the environment could not even be started, and `ready` is never called.
  [[nodiscard]] Result<void> with_web_runtime(RuntimeReady ready);
  // The engine's browser process has ended: the next web view gets a new environment.
  void web_runtime_lost() noexcept;
  // Making a window's web view failed after setup had returned: the same end as a failed setup.
  void web_view_failed(const Error& error) noexcept;
  // The exit path has run: the windows make no more web views.
  [[nodiscard]] bool ended() const noexcept { return ended_; }
  // A request on the local scheme from a window's web view: the local page for GET and HEAD,
  // the page transport's primary path for the rest.
  void handle_scheme_request(Win32Window& window, LocalSchemeRequest request,
                             std::function<void(SchemeResponse)> respond) noexcept;
  void request_exit() noexcept override;

 private:
  // ShellCore
  [[nodiscard]] shell::MainQueue& main_queue() noexcept override { return queue_; }
  [[nodiscard]] Result<std::shared_ptr<Window>> build_window(WindowSpec spec) override;
  void start_loading(Window& window) override;
  void run_script_in(Window& window, std::string script) override;
  [[nodiscard]] std::uint64_t committed_document(const Window& window) const override;
  void close_at_exit(Window& window) noexcept override;

  static LRESULT CALLBACK event_target_proc(HWND hwnd, UINT message, WPARAM wparam,
                                            LPARAM lparam) noexcept;

  WebEngine engine_;
  MainQueue queue_;
  UniqueWindow event_target_;
  void end() noexcept;

  std::unique_ptr<WebView2Runtime> runtime_;
  // Pages that could not reach the service try again at once when the network changes.
  std::unique_ptr<NetworkWatch> network_watch_;
  bool runtime_pending_ = false;
  std::vector<RuntimeReady> runtime_waiters_;
  bool ended_ = false;
  bool com_initialised_ = false;
};

// Builds the shell on the calling thread, which becomes the main thread.
[[nodiscard]] Result<std::shared_ptr<WindowShell>> build_win32_shell(ShellConfig config,
                                                                     WebEngine engine);

// Makes this process aware of each monitor's DPI (once, before any window exists).
void set_per_monitor_dpi_awareness() noexcept;

}  // namespace brevanto::shell::win32
