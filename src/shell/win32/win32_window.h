// One top-level Win32 window whose whole client area is a WebView2 web view.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/win32/webview2.h"
#include "src/shell/win32/win32_support.h"
#include "src/shell/window.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell::win32 {

class Win32Shell;

class Win32Window final : public Window, public std::enable_shared_from_this<Win32Window> {
 public:
  Win32Window(Win32Shell& shell, WindowSpec spec);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Makes the window, sized and placed for its monitor's DPI, and its web view; not yet shown.
  [[nodiscard]] Result<void> build();
  // Starts loading the first address. Main thread.
  void start_loading();
  // Hides the window at exit. Main thread.
  void close_at_exit() noexcept;
  // The system's network changed: a page that could not reach the service tries again now.
  void network_changed() noexcept;

  [[nodiscard]] HWND handle() const noexcept { return hwnd_; }
  [[nodiscard]] Caller caller() const;
  // The count of the web view's committed top-level documents (main thread).
  [[nodiscard]] std::uint64_t committed_document() const noexcept { return committed_document_; }
  void run_script(const std::string& script) noexcept;

  // Window
  [[nodiscard]] std::string label() const override { return spec_.label; }
  [[nodiscard]] Result<Size> inner_size() const override;
  [[nodiscard]] Result<Size> outer_size() const override;
  [[nodiscard]] Result<Position> inner_position() const override;
  [[nodiscard]] Result<Position> outer_position() const override;
  [[nodiscard]] Result<bool> is_maximized() const override;
  [[nodiscard]] Result<bool> is_minimized() const override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_decorated() const override;
  [[nodiscard]] Result<bool> is_fullscreen() const override;
  [[nodiscard]] Result<bool> is_focused() const override;
  [[nodiscard]] Result<bool> is_resizable() const override;
  [[nodiscard]] Result<std::string> title() const override;
  [[nodiscard]] Result<double> scale_factor() const override;
  [[nodiscard]] Result<std::vector<Monitor>> available_monitors() const override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const override;
  [[nodiscard]] Result<void> set_decorations(bool decorated) override;
  [[nodiscard]] Result<void> set_inner_size(Size size) override;
  [[nodiscard]] Result<void> set_outer_position(Position position) override;
  [[nodiscard]] Result<void> maximize() override;
  [[nodiscard]] Result<void> toggle_maximize() override;
  [[nodiscard]] Result<void> unminimize() override;
  [[nodiscard]] Result<void> set_fullscreen(bool fullscreen) override;
  [[nodiscard]] Result<void> show() override;
  [[nodiscard]] Result<void> set_focus() override;
  [[nodiscard]] Result<void> toggle_devtools() override;
  void on_event(EventHandler handler) override;
  void when_settled(std::function<void()> done) override;

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept;

 private:
  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn) const;
  [[nodiscard]] bool alive() const noexcept { return hwnd_ != nullptr && !destroyed_; }
  [[nodiscard]] unsigned dpi() const noexcept;
  // The outer size that gives this client size with the window's current styles and DPI.
  [[nodiscard]] Size outer_for_client(Size client) const noexcept;
  // Starts making the web view; it arrives later, from the main loop (web_view_ready).
  [[nodiscard]] Result<void> make_web_view();
  void web_view_ready(std::unique_ptr<WebView2View> view);
  void navigation_completed(const std::string& uri, std::optional<LoadFailureKind> failure);
  void process_failed(ProcessLoss loss);
  // Whether another recovery from a lost engine process is allowed now (a few a minute).
  [[nodiscard]] bool may_recover() noexcept;
  void retry_load() noexcept;
  LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  void emit(const WindowEvent& event) noexcept;
  void apply_icon() noexcept;

  Win32Shell& shell_;
  WindowSpec spec_;
  HWND hwnd_ = nullptr;
  bool destroyed_ = false;
  // Counted from 1, so that a document is always counted; bumped at each top-level commit.
  std::uint64_t committed_document_ = 1;
  bool fullscreen_ = false;
  // Maximised while hidden: Windows has no hidden maximised window, so the window is shown
  // maximised when it is next shown, and counts as maximised until then.
  bool maximize_when_shown_ = false;
  // Waiting for that show, which is when the maximised geometry arrives.
  std::vector<std::function<void()>> settle_waiters_;
  WINDOWPLACEMENT placement_before_fullscreen_{};
  LONG_PTR style_before_fullscreen_ = 0;
  UniqueIcon big_icon_;
  UniqueIcon small_icon_;
  std::unique_ptr<WebView2View> web_view_;
  // The shell asked for the first address before the web view existed.
  bool load_requested_ = false;
  // A load that could not reach the service: the address tried again, the failure page shown.
  std::string failed_uri_;
  unsigned retry_attempt_ = 0;
  bool failure_shown_ = false;
  // When the engine's processes were last replaced, for the bound on recoveries.
  std::vector<ULONGLONG> recoveries_;
  std::optional<Size> last_size_;
  std::optional<Position> last_position_;

  std::mutex handlers_mutex_;
  std::vector<EventHandler> handlers_;
};

}  // namespace brevanto::shell::win32
