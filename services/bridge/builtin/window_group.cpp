// The window group ("window"): the read-only queries and the maximize toggle, answered through
// the shell's window interface. Sizes and positions are physical pixels.
#include <optional>

#include "services/bridge/builtin/command_group.h"
#include "services/bridge/builtin/groups.h"
#include "src/shell/window.h"

namespace brevanto::bridge {
namespace {

using json::Json;
using shell::Application;
using shell::Args;
using shell::CommandResult;
using shell::Invocation;

Json size_json(shell::Size size) { return Json{{"width", size.width}, {"height", size.height}}; }
Json position_json(shell::Position position) { return Json{{"x", position.x}, {"y", position.y}}; }

Json monitor_json(const shell::Monitor& monitor) {
  return Json{{"name", monitor.name},
              {"size", size_json(monitor.rect.size)},
              {"position", position_json(monitor.rect.position)},
              {"workArea", Json{{"position", position_json(monitor.work_area.position)},
                                {"size", size_json(monitor.work_area.size)}}},
              {"scaleFactor", monitor.scale_factor}};
}

// Tells two outcomes apart for the page: a getter that fails has already become an error in query,
// while an empty optional is a successful answer and gives an empty Json value.
Json optional_monitor_json(const std::optional<shell::Monitor>& monitor) {
  return monitor ? monitor_json(*monitor) : Json();
}

// The window a call is about: its `label` argument, else the caller's own window.
Result<std::shared_ptr<shell::Window>> target_window(Application& app, const Invocation& call,
                                                     const Args& args) {
  // An argument that cannot be read is an error of its own and does not fall back to the caller's
  // window; only an empty optional does that, through value_or below.
  auto label = args.get<std::optional<std::string>>("label");
  if (!label) return std::move(label).error();
  const std::string name = label->value_or(call.caller.window_label);
  auto window = app.window(name);
  if (!window) return make_error("window not found: " + name);
  return window;
}

// Shared path of the window getters: resolve the window, call the getter through its member
// pointer, then turn the value into JSON with convert. T is deduced from the getter, so convert
// must accept exactly what that getter yields. An error from either step is returned and convert
// is not run.
template <class T, class Convert>
CommandResult query(Application& app, const Invocation& call, const Args& args,
                    Result<T> (shell::Window::*get)() const, Convert convert) {
  auto window = target_window(app, call, args);
  if (!window) return std::move(window).error();
  // The first star unwraps the Result and the second the shared pointer, which leaves the Window
  // that the member pointer is applied to. The check above has to come first, as there is no
  // pointer to unwrap in a failed Result.
  auto value = ((**window).*get)();
  if (!value) return std::move(value).error();
  return convert(*value);
}

// For getters whose value converts to Json directly, such as a bool, a number or a string.
// Structures like Size or Monitor need a converter of their own and go through query.
template <class T>
CommandGroup::Handler plain(Result<T> (shell::Window::*get)() const) {
  // The member pointer is captured by value because the handler is stored in the command map and
  // runs long after plain has returned.
  return [get](Application& app, const Invocation& call, const Args& args) {
    return query(app, call, args, get, [](const T& v) { return Json(v); });
  };
}

// A setting this program never changes on its window, answered as the window was made.
CommandGroup::Handler fixed(bool value) {
  return [value](Application& app, const Invocation& call, const Args& args) -> CommandResult {
    // The window is looked up although the answer does not depend on it, so that an unknown label
    // gives the same "window not found" error here as in the getters.
    auto window = target_window(app, call, args);
    if (!window) return std::move(window).error();
    return Json(value);
  };
}

// Builds a handler that always fails, with the command's name in the text: "theme" gives "theme is
// not supported on this platform". Neither the arguments nor the window are looked at, so a wrong
// label gets this same answer.
CommandGroup::Handler unsupported(std::string what) {
  return [what](Application&, const Invocation&, const Args&) -> CommandResult {
    return make_error(what + " is not supported on this platform");
  };
}

}  // namespace

std::shared_ptr<shell::Service> make_window_group() {
  using W = shell::Window;
  // The keys are the command names that pages use, so renaming one breaks its callers. To add a
  // getter, use plain when its value converts to Json by itself and query with a converter
  // otherwise.
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"activity_name", unsupported("activity_name")},
      {"scene_identifier", unsupported("scene_identifier")},
      {"cursor_position", unsupported("cursor_position")},
      {"theme", unsupported("theme")},
      {"available_monitors",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::available_monitors,
                      [](const std::vector<shell::Monitor>& monitors) {
                        // Starts as an array rather than a default Json, so that an empty monitor
                        // list is answered as an empty array.
                        Json out = Json::array();
                        for (const auto& m : monitors) out.push_back(monitor_json(m));
                        return out;
                      });
       }},
      {"current_monitor",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::current_monitor, optional_monitor_json);
       }},
      {"primary_monitor",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::primary_monitor, optional_monitor_json);
       }},
      {"monitor_from_point",
       [](Application& app, const Invocation& call, const Args& args) -> CommandResult {
         // Both coordinates are read before the window is resolved, so a bad x is reported ahead
         // of a bad y, and either ahead of an unknown label.
         auto x = args.get<double>("x");
         if (!x) return std::move(x).error();
         auto y = args.get<double>("y");
         if (!y) return std::move(y).error();
         // The converter captures x and y by reference, which holds because query runs it before
         // returning and keeps no copy of it.
         return query(app, call, args, &W::available_monitors,
                      [&](const std::vector<shell::Monitor>& monitors) {
                        for (const auto& m : monitors) {
                          const double left = m.rect.position.x;
                          const double top = m.rect.position.y;
                          // Left and top edges count as inside, right and bottom edges as outside,
                          // so monitors side by side never both claim a point. With widths of 1920
                          // at 0 and at 1920, x = 1919.5 falls on the first and x = 1920 on the
                          // second. Negative origins work too: x = -1 lies on a monitor that
                          // starts at -1920.
                          if (*x >= left && *x < left + m.rect.size.width && *y >= top &&
                              *y < top + m.rect.size.height) {
                            // The first match in list order wins when monitors overlap.
                            return monitor_json(m);
                          }
                        }
                        // A point that lies on no monitor is a successful, empty answer and not an
                        // error.
                        return Json();
                      });
       }},
      {"get_all_windows",
       [](Application& app, const Invocation&, const Args&) -> CommandResult {
         Json labels = Json::array();
         for (const auto& window : app.windows()) labels.push_back(window->label());
         return labels;
       }},
      {"inner_position",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::inner_position, position_json);
       }},
      {"outer_position",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::outer_position, position_json);
       }},
      {"inner_size",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::inner_size, size_json);
       }},
      {"outer_size",
       [](Application& app, const Invocation& call, const Args& args) {
         return query(app, call, args, &W::outer_size, size_json);
       }},
      {"internal_toggle_maximize",
       [](Application& app, const Invocation& call, const Args& args) -> CommandResult {
         auto window = target_window(app, call, args);
         if (!window) return std::move(window).error();
         // Only a failure is passed on. The empty Json on success does not say which state the
         // window ended in; is_maximized answers that.
         if (auto toggled = (*window)->toggle_maximize(); !toggled)
           return std::move(toggled).error();
         return Json();
       }},
      {"is_decorated", plain(&W::is_decorated)},
      {"is_focused", plain(&W::is_focused)},
      {"is_fullscreen", plain(&W::is_fullscreen)},
      {"is_maximized", plain(&W::is_maximized)},
      {"is_minimized", plain(&W::is_minimized)},
      {"is_resizable", plain(&W::is_resizable)},
      {"is_visible", plain(&W::is_visible)},
      {"scale_factor", plain(&W::scale_factor)},
      {"title", plain(&W::title)},
      {"is_always_on_top", fixed(false)},
      {"is_closable", fixed(true)},
      {"is_enabled", fixed(true)},
      {"is_maximizable", fixed(true)},
      {"is_minimizable", fixed(true)},
  };
  return std::make_shared<CommandGroup>("window", std::move(commands));
}

std::shared_ptr<shell::Service> make_webview_group() {
  // Each window holds one web view that fills its client area and has the window's label.
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"get_all_webviews",
       [](Application& app, const Invocation&, const Args&) -> CommandResult {
         Json out = Json::array();
         for (const auto& window : app.windows()) {
           // Both fields carry the same label because of the one-to-one pairing noted above; they
           // would have to differ if a window could hold several web views.
           out.push_back(Json{{"label", window->label()}, {"windowLabel", window->label()}});
         }
         return out;
       }},
      {"webview_position",
       [](Application& app, const Invocation& call, const Args& args) -> CommandResult {
         auto window = target_window(app, call, args);
         if (!window) return std::move(window).error();
         // The position is relative to the client area, hence the constant origin. The window
         // lookup before it serves only to refuse an unknown label.
         return position_json({0, 0});
       }},
      {"webview_size",
       [](Application& app, const Invocation& call, const Args& args) {
         // The window's inner size stands for the web view's size, which is right only while the
         // view fills the client area.
         return query(app, call, args, &shell::Window::inner_size, size_json);
       }},
      {"internal_toggle_devtools",
       [](Application& app, const Invocation& call, const Args& args) -> CommandResult {
         auto window = target_window(app, call, args);
         if (!window) return std::move(window).error();
         if (auto toggled = (*window)->toggle_devtools(); !toggled)
           return std::move(toggled).error();
         return Json();
       }},
  };
  return std::make_shared<CommandGroup>("webview", std::move(commands));
}

// The handler keeps a reference to the table, so the table must outlive the returned group.
std::shared_ptr<shell::Service> make_resources_group(ResourceTable& resources) {
  std::map<std::string, CommandGroup::Handler, std::less<>> commands{
      {"close",
       [&resources](Application&, const Invocation& call, const Args& args) -> CommandResult {
         auto rid = args.get<std::uint32_t>("rid");
         if (!rid) return std::move(rid).error();
         // The label comes from the caller and not from an argument, so a page can release only
         // what its own web view holds. Closing the same id twice gives an error the second time,
         // since the first call removed the entry.
         if (auto closed = resources.close(call.caller.webview_label, *rid); !closed)
           return std::move(closed).error();
         return Json();
       }},
  };
  return std::make_shared<CommandGroup>("resources", std::move(commands));
}

}  // namespace brevanto::bridge
