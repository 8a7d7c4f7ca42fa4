#include "services/window_state/window_state_store.h"

#include <array>
#include <optional>
#include <system_error>
#include <utility>

#include "services/window_state/file_replace.h"
#include "src/base/trace.h"
#include "src/shell/args.h"

namespace brevanto::window_state {
namespace {

using shell::Position;
using shell::Size;
using shell::Window;
using shell::WindowEvent;
using shell::WindowEventKind;
using Bit = WindowStateFlags::Bit;

constexpr std::string_view kSaveCommand = "save_window_state";
constexpr std::string_view kRestoreCommand = "restore_state";
constexpr std::string_view kFilenameCommand = "filename";

// What bringing a record up to date reads from the live window, in the order it reads it. A
// failed query ends the reading; the values read before it are still applied.
struct LiveReading {
  std::optional<bool> maximized;
  std::optional<bool> fullscreen;
  std::optional<bool> decorated;
  std::optional<bool> visible;
  std::optional<Size> size;
  std::optional<Position> position;
  std::optional<Error> error;
};

LiveReading read_live(const Window& window, WindowStateFlags flags) {
  LiveReading out;
  // Sets `field` from a query; false (with the error kept) when the query failed.
  auto read = [&out](auto result, auto& field) {
    if (!result) {
      out.error = std::move(result).error();
      return false;
    }
    field = *result;
    return true;
  };

  // A maximised or minimised window's frame is not the geometry to come back to.
  bool maximized = false;
  bool minimized = false;
  if (flags.has_any(Bit::kSize | Bit::kPosition | Bit::kMaximized) &&
      !read(window.is_maximized(), maximized)) {
    return out;
  }
  if (flags.has_any(Bit::kSize | Bit::kPosition) && !read(window.is_minimized(), minimized)) {
    return out;
  }
  if (flags.has(Bit::kMaximized)) out.maximized = maximized;
  if (flags.has(Bit::kFullscreen) && !read(window.is_fullscreen(), out.fullscreen)) return out;
  if (flags.has(Bit::kDecorations) && !read(window.is_decorated(), out.decorated)) return out;
  if (flags.has(Bit::kVisible) && !read(window.is_visible(), out.visible)) return out;
  const bool normal = !maximized && !minimized;
  if (flags.has(Bit::kSize) && normal) {
    std::optional<Size> size;
    if (!read(window.inner_size(), size)) return out;
    if (size->width != 0 && size->height != 0) out.size = size;
  }
  if (flags.has(Bit::kPosition) && normal && !read(window.outer_position(), out.position)) {
    return out;
  }
  return out;
}

void apply(WindowState& record, const LiveReading& live) {
  if (live.maximized) record.maximized = *live.maximized;
  if (live.fullscreen) record.fullscreen = *live.fullscreen;
  if (live.decorated) record.decorated = *live.decorated;
  if (live.visible) record.visible = *live.visible;
  if (live.size) {
    record.width = live.size->width;
    record.height = live.size->height;
  }
  if (live.position) {
    record.x = live.position->x;
    record.y = live.position->y;
  }
}

// Applies the reading to the label's record, if it has one; reports the reading's error.
Result<void> update(WindowStateCache& cache, const std::string& label, const LiveReading& live) {
  cache.with([&](WindowStateMap& map) {
    if (const auto it = map.find(label); it != map.end()) apply(it->second, live);
  });
  if (live.error) return *live.error;
  return {};
}

// During tracking, a query that fails counts as "no".
bool yes(const Result<bool>& answer) { return answer && *answer; }

// Adds what the window reads back to what was asked: a query that fails adds nothing.
void read_back(const Window& window, WindowStateFlags flags, RestoreGuard::Asked& asked) {
  if (flags.has(Bit::kPosition)) {
    if (auto position = window.outer_position()) asked.positions.push_back(*position);
  }
  if (flags.has(Bit::kSize)) {
    if (auto size = window.inner_size()) asked.sizes.push_back(*size);
  }
}

Result<void> apply_saved(Window& window, RestoreGuard::Hold& hold, const WindowState& saved,
                         WindowStateFlags flags) {
  RestoreGuard::Asked asked;
  asked.maximized = flags.has(Bit::kMaximized) && saved.maximized;
  if (flags.has(Bit::kDecorations)) {
    if (auto r = window.set_decorations(saved.decorated); !r) return r;
  }
  if (flags.has(Bit::kPosition)) {
    // A maximised window's x, y are those of its maximised frame; it comes back at its last
    // normal position and is maximised from there.
    const Position point =
        saved.maximized ? Position{saved.prev_x, saved.prev_y} : Position{saved.x, saved.y};
    auto monitors = window.available_monitors();
    if (!monitors) return std::move(monitors).error();
    // Off every monitor (one was removed, say): keep where the window was created.
    if (any_corner_on_monitor({point, {saved.width, saved.height}}, *monitors)) {
      if (auto r = window.set_outer_position(point); !r) return r;
      asked.positions.push_back(point);
    }
  }
  if (flags.has(Bit::kSize)) {
    if (auto r = window.set_inner_size({saved.width, saved.height}); !r) return r;
    asked.sizes.push_back({saved.width, saved.height});
  }
  read_back(window, flags, asked);
  hold.asked(std::move(asked));
  if (flags.has(Bit::kMaximized) && saved.maximized) {
    if (auto r = window.maximize(); !r) return r;
  }
  if (flags.has(Bit::kFullscreen)) {
    if (auto r = window.set_fullscreen(saved.fullscreen); !r) return r;
  }
  if (flags.has(Bit::kVisible) && saved.visible) {
    if (auto r = window.show(); !r) return r;
    if (auto r = window.set_focus(); !r) return r;
  }
  return {};
}

// The record of a window that has none yet, from its live state.
Result<WindowState> live_record(const Window& window, WindowStateFlags flags) {
  WindowState record;
  if (flags.has(Bit::kSize)) {
    auto size = window.inner_size();
    if (!size) return std::move(size).error();
    record.width = size->width;
    record.height = size->height;
  }
  if (flags.has(Bit::kPosition)) {
    auto position = window.outer_position();
    if (!position) return std::move(position).error();
    record.x = position->x;
    record.y = position->y;
  }
  auto read_bool = [&](Bit bit, Result<bool> (Window::*query)() const, bool& field) {
    if (!flags.has(bit)) return Result<void>{};
    auto value = (window.*query)();
    if (!value) return Result<void>{std::move(value).error()};
    field = *value;
    return Result<void>{};
  };
  if (auto r = read_bool(Bit::kMaximized, &Window::is_maximized, record.maximized); !r) {
    return std::move(r).error();
  }
  if (auto r = read_bool(Bit::kVisible, &Window::is_visible, record.visible); !r) {
    return std::move(r).error();
  }
  if (auto r = read_bool(Bit::kDecorations, &Window::is_decorated, record.decorated); !r) {
    return std::move(r).error();
  }
  if (auto r = read_bool(Bit::kFullscreen, &Window::is_fullscreen, record.fullscreen); !r) {
    return std::move(r).error();
  }
  return record;
}

}  // namespace

bool any_corner_on_monitor(const shell::Rect& window, const std::vector<shell::Monitor>& monitors) {
  // 64-bit, so that a far-off position plus a large size cannot overflow.
  const std::int64_t left = window.position.x;
  const std::int64_t top = window.position.y;
  const std::int64_t right = left + window.size.width;
  const std::int64_t bottom = top + window.size.height;
  const std::array<std::pair<std::int64_t, std::int64_t>, 4> corners{
      {{left, top}, {right, top}, {left, bottom}, {right, bottom}}};
  for (const auto& monitor : monitors) {
    const std::int64_t m_left = monitor.rect.position.x;
    const std::int64_t m_top = monitor.rect.position.y;
    const std::int64_t m_right = m_left + monitor.rect.size.width;
    const std::int64_t m_bottom = m_top + monitor.rect.size.height;
    for (const auto& [x, y] : corners) {
      if (m_left <= x && x < m_right && m_top <= y && y < m_bottom) return true;
    }
  }
  return false;
}

WindowStateStore::WindowStateStore(ConfigFolderResolver config_folder, WindowStateSettings settings)
    : state_(std::make_shared<State>()) {
  state_->config_folder = std::move(config_folder);
  state_->settings = std::move(settings);
}

Result<void> WindowStateStore::start(shell::Application&) {
  load();
  return {};
}

shell::WindowShowing WindowStateStore::window_created(
    shell::Application&, const std::shared_ptr<shell::Window>& window) {
  if (!window) return shell::WindowShowing::ByShell;
  return on_window_created(*window);
}

void WindowStateStore::exit(shell::Application& app) {
  // Nothing at exit may stop the program from ending; a file that cannot be written is lost.
  try {
    (void)save(app, state_->settings.flags);
  } catch (...) {
    trace::dropped("window_state_store: exit");
  }
}

void WindowStateStore::load() {
  WindowStateMap loaded;
  if (state_->config_folder) {
    if (auto folder = state_->config_folder()) {
      if (auto map = read_state_file(*folder / state_->settings.filename)) loaded = std::move(*map);
    }
  }
  state_->cache.with([&](WindowStateMap& map) { map = std::move(loaded); });
}

shell::WindowShowing WindowStateStore::on_window_created(shell::Window& window) {
  const std::string label = window.label();
  const auto& settings = state_->settings;
  if (settings.excluded_labels.contains(label)) return shell::WindowShowing::ByShell;
  auto showing = shell::WindowShowing::ByShell;
  if (!settings.skip_initial_restore.contains(label)) {
    // A restore that failed part-way may have stopped before its show step: the shell then
    // shows the window as it stands.
    if (restore(window, settings.flags) && settings.flags.has(Bit::kVisible)) {
      showing = shell::WindowShowing::ByService;
    }
  }
  state_->cache.with([&](WindowStateMap& map) { map.try_emplace(label); });
  window.on_event([state = state_, label](Window& w, const WindowEvent& event) {
    track(*state, label, w, event);
  });
  return showing;
}

Result<void> WindowStateStore::restore(shell::Window& window, WindowStateFlags flags) {
  const std::string label = window.label();
  RestoreGuard::Hold hold(state_->guard, label);
  // The window's answers to this restore (moves and resizes that a window system reports after
  // the calls returned) are not the user's either: they are told apart until the window settles.
  struct Settle {
    Window& window;
    std::shared_ptr<void> lease;
    ~Settle() {
      try {
        window.when_settled([lease = std::move(lease)] {});
      } catch (...) {
        trace::dropped("window_state_store: restore");
        // Without a settle notice the lease goes now, as after a restore that took effect at once.
      }
    }
  } settle{window, hold.lease()};
  // The map lock is not held across window calls: a shell runs a call from another thread on
  // the window's own thread, which may be waiting for the lock in an event handler.
  const auto saved = state_->cache.with([&](WindowStateMap& map) -> std::optional<WindowState> {
    const auto it = map.find(label);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
  if (saved && !saved->is_default()) return apply_saved(window, hold, *saved, flags);

  auto live = live_record(window, flags);
  if (!live) return std::move(live).error();
  RestoreGuard::Asked asked;
  if (flags.has(Bit::kPosition)) asked.positions.push_back({live->x, live->y});
  if (flags.has(Bit::kSize)) asked.sizes.push_back({live->width, live->height});
  hold.asked(std::move(asked));
  state_->cache.with([&](WindowStateMap& map) { map[label] = *live; });
  if (flags.has(Bit::kVisible)) {
    if (auto r = window.show(); !r) return r;
    // The record was read before the show: a window the shell made hidden is visible now.
    state_->cache.with([&](WindowStateMap& map) { map[label].visible = true; });
    if (auto r = window.set_focus(); !r) return r;
  }
  return {};
}

Result<void> WindowStateStore::save(const shell::Application& app, WindowStateFlags flags) {
  if (!state_->config_folder) return make_error("no configuration folder");
  auto folder = state_->config_folder();
  if (!folder) return std::move(folder).error();

  // Bring the records of open windows up to date, reading each window without the map lock
  // (see restore); the first failure ends the save before anything is written.
  const auto labels = state_->cache.with([](WindowStateMap& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& entry : map) out.push_back(entry.first);
    return out;
  });
  for (const auto& label : labels) {
    const auto window = app.window(label);
    if (!window) continue;
    if (auto r = update(state_->cache, label, read_live(*window, flags)); !r) return r;
  }

  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);
  if (ec) return make_error("cannot create " + folder->string() + ": " + ec.message(), ec.value());
  const auto path = *folder / state_->settings.filename;
  return state_->cache.with(
      [&](WindowStateMap& map) { return replace_file_contents(path, format_state_file(map)); });
}

void WindowStateStore::track(State& state, const std::string& label, Window& window,
                             const WindowEvent& event) noexcept {
  try {
    const WindowStateFlags flags = state.settings.flags;
    switch (event.kind) {
      case WindowEventKind::Resized: {
        if (!flags.has(Bit::kSize) || state.guard.held()) return;
        const bool maximized = yes(window.is_maximized());
        const bool minimized = yes(window.is_minimized());
        if (maximized || minimized) return;
        // The window system's answer to a restore that has not settled yet.
        if (const auto asked = state.guard.settling(label); asked && asked->has(event.size)) {
          return;
        }
        state.cache.with([&](WindowStateMap& map) {
          if (const auto it = map.find(label); it != map.end()) {
            it->second.width = event.size.width;
            it->second.height = event.size.height;
          }
        });
        return;
      }
      case WindowEventKind::Moved: {
        if (!flags.has(Bit::kPosition) || state.guard.held()) return;
        if (yes(window.is_minimized())) return;
        if (const auto asked = state.guard.settling(label);
            asked &&
            (asked->has(event.position) || (asked->maximized && yes(window.is_maximized())))) {
          return;
        }
        // Moves of a maximised window count too: prev_x, prev_y then keep the position from
        // before it was maximised.
        state.cache.with([&](WindowStateMap& map) {
          if (const auto it = map.find(label); it != map.end()) {
            it->second.prev_x = it->second.x;
            it->second.prev_y = it->second.y;
            it->second.x = event.position.x;
            it->second.y = event.position.y;
          }
        });
        return;
      }
      case WindowEventKind::CloseRequested:
        (void)update(state.cache, label, read_live(window, flags));
        return;
      default:
        return;
    }
  } catch (...) {
    trace::dropped("window_state_store: track");
    // An event handler must not throw into the shell; the record just stays as it was.
  }
}

bool WindowStateStore::has_command(std::string_view command) const {
  return command == kSaveCommand || command == kRestoreCommand || command == kFilenameCommand;
}

shell::CommandResult WindowStateStore::invoke(shell::Application& app,
                                              const shell::Invocation& call) {
  const shell::Args args(call);
  // "flags" is optional: absent or null means the store's own flags.
  auto read_flags = [&]() -> Result<WindowStateFlags> {
    auto raw = args.get<std::optional<std::uint32_t>>("flags");
    if (!raw) return std::move(raw).error();
    if (!*raw) return state_->settings.flags;
    return WindowStateFlags::from_bits(**raw);
  };

  if (call.command == kFilenameCommand) return json::Json(state_->settings.filename);

  if (call.command == kSaveCommand) {
    auto flags = read_flags();
    if (!flags) return std::move(flags).error();
    if (auto r = save(app, *flags); !r) return std::move(r).error();
    return json::Json(nullptr);
  }

  if (call.command == kRestoreCommand) {
    auto label = args.get<std::string>("label");
    if (!label) return std::move(label).error();
    auto flags = read_flags();
    if (!flags) return std::move(flags).error();
    const auto window = app.window(*label);
    if (!window) return make_error("Couldn't find window with label: " + *label);
    if (auto r = restore(*window, *flags); !r) return std::move(r).error();
    return json::Json(nullptr);
  }

  return make_error("Command " + call.command + " not found");
}

}  // namespace brevanto::window_state
