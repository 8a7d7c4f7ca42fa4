// What the program's services see of a window: queries, operations and events. Each shell
// (GTK, Win32) implements it. Sizes and positions are physical pixels, as the system reports
// them. Every call may come from any thread: the shell runs it on the window's own thread and
// waits for the answer when called from elsewhere.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/base/result.h"

namespace brevanto::shell {

struct Size {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Position {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

struct Rect {
  Position position;
  Size size;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
  std::string name;
  Rect rect;       // the whole monitor, in virtual-screen pixels
  Rect work_area;  // without task bars and panels
  double scale_factor = 1.0;
  friend bool operator==(const Monitor&, const Monitor&) = default;
};

enum class WindowEventKind { Resized, Moved, CloseRequested, Destroyed, Focused, Unfocused };

struct WindowEvent {
  WindowEventKind kind;
  Size size;          // Resized: the new inner size
  Position position;  // Moved: the new outer position
};

class Window {
 public:
  virtual ~Window() = default;

  [[nodiscard]] virtual std::string label() const = 0;

  // Queries.
  [[nodiscard]] virtual Result<Size> inner_size() const = 0;
  [[nodiscard]] virtual Result<Size> outer_size() const = 0;
  [[nodiscard]] virtual Result<Position> inner_position() const = 0;
  [[nodiscard]] virtual Result<Position> outer_position() const = 0;
  [[nodiscard]] virtual Result<bool> is_maximized() const = 0;
  [[nodiscard]] virtual Result<bool> is_minimized() const = 0;
  [[nodiscard]] virtual Result<bool> is_visible() const = 0;
  [[nodiscard]] virtual Result<bool> is_decorated() const = 0;
  [[nodiscard]] virtual Result<bool> is_fullscreen() const = 0;
  [[nodiscard]] virtual Result<bool> is_focused() const = 0;
  [[nodiscard]] virtual Result<bool> is_resizable() const = 0;
  [[nodiscard]] virtual Result<std::string> title() const = 0;
  [[nodiscard]] virtual Result<double> scale_factor() const = 0;
  [[nodiscard]] virtual Result<std::vector<Monitor>> available_monitors() const = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  [[nodiscard]] virtual Result<std::optional<Monitor>> primary_monitor() const = 0;

  // Operations.
  [[nodiscard]] virtual Result<void> set_decorations(bool decorated) = 0;
  [[nodiscard]] virtual Result<void> set_inner_size(Size size) = 0;
  [[nodiscard]] virtual Result<void> set_outer_position(Position position) = 0;
  [[nodiscard]] virtual Result<void> maximize() = 0;
  [[nodiscard]] virtual Result<void> toggle_maximize() = 0;
  [[nodiscard]] virtual Result<void> unminimize() = 0;
  [[nodiscard]] virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  [[nodiscard]] virtual Result<void> show() = 0;
  [[nodiscard]] virtual Result<void> set_focus() = 0;
  // Gives the window the desktop's activation token of a launch (an XDG activation token on
  // Wayland, a startup-notification id on X11), so that the next set_focus may bring it forward
  // under focus-stealing prevention. Platforms without such tokens answer an error.
  [[nodiscard]] virtual Result<void> set_activation_token(const std::string& token) {
    (void)token;
    return make_error("this platform has no activation tokens");
  }
  // Opens or closes the web view's developer tools, where the build has them.
  [[nodiscard]] virtual Result<void> toggle_devtools() {
    return make_error("developer tools are not available in this build");
  }

  // Calls `done` once the window system has carried out every change of geometry and state
  // asked of this window so far, including changes that wait for the window to be shown; at
  // once where such calls take effect before they return. `done` runs on the window's thread,
  // or not at all when the window goes first (it is then dropped with the window).
  virtual void when_settled(std::function<void()> done) { done(); }

  // Events, delivered on the window's thread in the order they happen. Handlers are called in
  // the order they were added and live as long as the window.
  using EventHandler = std::function<void(Window&, const WindowEvent&)>;
  virtual void on_event(EventHandler handler) = 0;
};

}  // namespace brevanto::shell
