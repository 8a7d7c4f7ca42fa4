// A window for tests: state that tests set directly, operations that change it and are
// recorded by name, optional failures, and events that tests raise.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "src/shell/window.h"

namespace brevanto::shell::testing {

// Queries return the public fields and operations change them, but both look in failures first. A
// test sets up a state by writing the fields, runs the code under test, then reads the fields and
// calls.
class FakeWindow : public Window {
 public:
  explicit FakeWindow(std::string label = "main") : label_(std::move(label)) {}

  // State, read and written by tests.
  Size inner{1280, 820};
  // The outer size is 2 wider and 32 higher than the inner one. The two are independent fields:
  // set_inner_size() leaves this one as it was.
  Size outer{1282, 852};
  Position position{320, 130};  // outer
  bool maximized = false;
  bool minimized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
  bool focused = false;
  std::string window_title = "Brevanto";
  std::string activation_token;
  // One monitor at scale 1.0, with a second rectangle 40 lower in height than the first. A test
  // may clear the list to act out a desktop without monitors.
  std::vector<Monitor> monitors{
      Monitor{"primary", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0}};

  // Every operation called, by name ("show", "set_focus", "set_inner_size", ...).
  std::vector<std::string> calls;
  // Operations or queries (by the same names) that fail.
  std::map<std::string, std::string> failures;

  // Raises an event to every handler.
  void raise(const WindowEvent& event) {
    // Handlers run at once on the calling thread, in the order they were registered. A handler
    // must not call on_event() from here, since growing the vector would invalidate this loop.
    for (auto& handler : handlers_) handler(*this, event);
  }

  std::string label() const override { return label_; }

  Result<Size> inner_size() const override { return query("inner_size", inner); }
  Result<Size> outer_size() const override { return query("outer_size", outer); }
  // Both position queries return the same field, so this window shows no offset between its frame
  // and its content.
  Result<Position> inner_position() const override { return query("inner_position", position); }
  Result<Position> outer_position() const override { return query("outer_position", position); }
  Result<bool> is_maximized() const override { return query("is_maximized", maximized); }
  Result<bool> is_minimized() const override { return query("is_minimized", minimized); }
  Result<bool> is_visible() const override { return query("is_visible", visible); }
  Result<bool> is_decorated() const override { return query("is_decorated", decorated); }
  Result<bool> is_fullscreen() const override { return query("is_fullscreen", fullscreen); }
  Result<bool> is_focused() const override { return query("is_focused", focused); }
  // There is no field behind this one; a test can make the query fail but not answer false.
  Result<bool> is_resizable() const override { return query("is_resizable", true); }
  Result<std::string> title() const override { return query("title", window_title); }
  Result<double> scale_factor() const override { return query("scale_factor", 1.0); }
  Result<std::vector<Monitor>> available_monitors() const override {
    return query("available_monitors", monitors);
  }
  Result<std::optional<Monitor>> current_monitor() const override {
    // The first monitor counts as the current one. An empty list gives a successful result holding
    // no monitor, which is different from a failed query.
    return query("current_monitor",
                 monitors.empty() ? std::optional<Monitor>{} : std::optional<Monitor>{monitors[0]});
  }
  // This goes through current_monitor(), so it fails under the name "current_monitor"; an entry
  // for "primary_monitor" in failures has no effect.
  Result<std::optional<Monitor>> primary_monitor() const override { return current_monitor(); }

  Result<void> set_decorations(bool on) override {
    return op("set_decorations", [&] { decorated = on; });
  }
  Result<void> set_inner_size(Size size) override {
    return op("set_inner_size", [&] { inner = size; });
  }
  Result<void> set_outer_position(Position p) override {
    return op("set_outer_position", [&] { position = p; });
  }
  Result<void> maximize() override {
    return op("maximize", [&] { maximized = true; });
  }
  Result<void> toggle_maximize() override {
    return op("toggle_maximize", [&] { maximized = !maximized; });
  }
  Result<void> unminimize() override {
    // No operation here minimizes the window, so a test sets minimized itself before it checks
    // this.
    return op("unminimize", [&] { minimized = false; });
  }
  Result<void> set_fullscreen(bool on) override {
    return op("set_fullscreen", [&] { fullscreen = on; });
  }
  Result<void> show() override {
    return op("show", [&] { visible = true; });
  }
  Result<void> set_activation_token(const std::string& token) override {
    return op("set_activation_token", [&] { activation_token = token; });
  }
  Result<void> set_focus() override {
    return op("set_focus", [&] { focused = true; });
  }

  // Handlers are added to the earlier ones and stay for the life of the window.
  void on_event(EventHandler handler) override { handlers_.push_back(std::move(handler)); }

 private:
  // Queries are not added to calls, so a test can compare that list without counting the reads
  // made along the way.
  template <class T>
  Result<T> query(const std::string& name, T value) const {
    if (auto it = failures.find(name); it != failures.end()) return make_error(it->second);
    return value;
  }
  // The name is recorded before the failure check, so a failed operation still appears in calls.
  // With failures["show"] set to "no display", show() adds "show", returns that error, and leaves
  // visible unchanged because apply() is not reached.
  template <class F>
  Result<void> op(const std::string& name, F&& apply) {
    calls.push_back(name);
    if (auto it = failures.find(name); it != failures.end()) return make_error(it->second);
    apply();
    return {};
  }

  std::string label_;
  std::vector<EventHandler> handlers_;
};

}  // namespace brevanto::shell::testing
