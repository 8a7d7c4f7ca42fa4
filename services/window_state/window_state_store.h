// The window-state service: remembers each window's size, position and state across runs.
//
// It loads ".window-state.json" from the configuration folder at start-up, applies a window's
// saved record when the shell creates it, follows the window's moves and resizes, brings the
// record up to date when the window is asked to close, and writes the whole set back at exit.
// Page commands: save_window_state, restore_state, filename.
#pragma once

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "services/window_state/window_state.h"
#include "src/shell/application.h"
#include "src/shell/service.h"
#include "src/shell/window.h"

namespace brevanto::window_state {

// The application configuration folder; the file lies directly inside it.
using ConfigFolderResolver = std::function<Result<std::filesystem::path>()>;

struct WindowStateSettings {
  std::string filename{kDefaultFilename};
  WindowStateFlags flags = WindowStateFlags::all();
  std::set<std::string, std::less<>> excluded_labels;       // neither restored nor tracked
  std::set<std::string, std::less<>> skip_initial_restore;  // tracked, not restored at creation
};

// Held for the whole of a restore. Tracking only asks whether it is held and never waits, so
// the moves and resizes that a restore's own calls cause are not taken for the user's.
//
// A restore's window calls may take effect later than they return: a window system such as X11
// answers them with events of its own after the restore is over. The restore therefore keeps
// its window under watch beyond its own end, through a lease, until the window reports that the
// window system has carried everything out (Window::when_settled). While it is watched, only
// the events that answer the restore (the geometry it asked for, the maximised frame of a
// window it maximised) are skipped: any other move or resize is the user's, however soon it
// comes.
class RestoreGuard {
 public:
  // What a restore asked of its window: as it asked it, and as the window read it back (a
  // window may keep a minimum size, and one already shown reads as it stands until it moves).
  struct Asked {
    std::vector<shell::Position> positions;  // the frame's top-left corner
    std::vector<shell::Size> sizes;          // the client area
    bool maximized = false;

    [[nodiscard]] bool has(const shell::Position& p) const {
      return std::find(positions.begin(), positions.end(), p) != positions.end();
    }
    [[nodiscard]] bool has(const shell::Size& s) const {
      return std::find(sizes.begin(), sizes.end(), s) != sizes.end();
    }
  };

  RestoreGuard() : settling_(std::make_shared<Settling>()) {}

  class Hold {
   public:
    // A restore of the window labelled `label`; restores run one at a time.
    explicit Hold(RestoreGuard& guard, std::string label = {})
        : guard_(guard),
          lock_(guard.mutex_),
          label_(std::move(label)),
          lease_(guard.lease(label_)) {
      guard_.running_.fetch_add(1, std::memory_order_acq_rel);
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { guard_.running_.fetch_sub(1, std::memory_order_acq_rel); }

    // Keeps the window watched after the restore has returned, for as long as a copy lives.
    [[nodiscard]] std::shared_ptr<void> lease() const { return lease_; }
    // What the window's answers to this restore will report.
    void asked(Asked asked) { guard_.set_asked(label_, std::move(asked)); }

   private:
    RestoreGuard& guard_;
    std::lock_guard<std::mutex> lock_;
    std::string label_;
    std::shared_ptr<void> lease_;
  };

  // Whether a restore is running, for any window.
  [[nodiscard]] bool held() const noexcept { return running_.load(std::memory_order_acquire) > 0; }
  // Whether a restore is running, or a restore of this window has not yet settled.
  [[nodiscard]] bool held(std::string_view label) const noexcept {
    if (held()) return true;
    std::lock_guard lock(settling_->mutex);
    return settling_->windows.contains(label);
  }
  // What the unsettled restore of this window asked for; none when it has settled.
  [[nodiscard]] std::optional<Asked> settling(std::string_view label) const {
    std::lock_guard lock(settling_->mutex);
    const auto it = settling_->windows.find(label);
    if (it == settling_->windows.end()) return std::nullopt;
    return it->second.asked;
  }

 private:
  struct Watched {
    int leases = 0;  // never zero in the map
    Asked asked;
  };
  // Shared with the leases, which may outlive the guard.
  struct Settling {
    std::mutex mutex;
    std::map<std::string, Watched, std::less<>> windows;  // by label
  };

  std::shared_ptr<void> lease(const std::string& label) {
    {
      std::lock_guard lock(settling_->mutex);
      auto& watched = settling_->windows[label];
      ++watched.leases;
      watched.asked = {};  // a new restore asks anew
    }
    return std::shared_ptr<void>(nullptr, [settling = settling_, label](void*) noexcept {
      std::lock_guard lock(settling->mutex);
      if (const auto it = settling->windows.find(label); it != settling->windows.end()) {
        if (--it->second.leases == 0) settling->windows.erase(it);
      }
    });
  }

  void set_asked(const std::string& label, Asked asked) {
    std::lock_guard lock(settling_->mutex);
    if (const auto it = settling_->windows.find(label); it != settling_->windows.end()) {
      it->second.asked = std::move(asked);
    }
  }

  std::mutex mutex_;  // one restore at a time
  std::atomic<int> running_{0};
  std::shared_ptr<Settling> settling_;
};

// The records by label, under one lock.
class WindowStateCache {
 public:
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(map_);
  }
  [[nodiscard]] WindowStateMap snapshot() const {
    std::lock_guard lock(mutex_);
    return map_;
  }

 private:
  mutable std::mutex mutex_;
  WindowStateMap map_;
};

// Whether a window rectangle lies at least partly on a monitor: true when any of its four
// corners (the right and bottom ones at position plus width or height) lies inside a monitor's
// rectangle, its left and top edges included and its right and bottom edges excluded.
[[nodiscard]] bool any_corner_on_monitor(const shell::Rect& window,
                                         const std::vector<shell::Monitor>& monitors);

class WindowStateStore : public shell::Service {
 public:
  static constexpr std::string_view kName = "window-state";

  explicit WindowStateStore(ConfigFolderResolver config_folder, WindowStateSettings settings = {});

  [[nodiscard]] std::string_view name() const override { return kName; }
  [[nodiscard]] Result<void> start(shell::Application& app) override;
  shell::WindowShowing window_created(shell::Application& app,
                                      const std::shared_ptr<shell::Window>& window) override;
  void exit(shell::Application& app) override;
  [[nodiscard]] bool has_command(std::string_view command) const override;
  [[nodiscard]] shell::CommandResult invoke(shell::Application& app,
                                            const shell::Invocation& call) override;

  // The operations behind the hooks and commands.

  // Fills the records from the file; a folder that cannot be resolved, a missing or unreadable
  // file and any parse error all leave the records empty.
  void load();
  // Restores the window's saved record (or records its live geometry when there is none), then
  // follows its events. Failures are dropped. ByService when the restore has decided whether
  // and how the window is shown; the shell must then not show it again.
  shell::WindowShowing on_window_created(shell::Window& window);
  // Applies the saved record for the window's label; the first failing window call ends it. Until
  // the window has settled, its answers to the restore stay unrecorded (see RestoreGuard).
  [[nodiscard]] Result<void> restore(shell::Window& window, WindowStateFlags flags);
  // Refreshes the records of open windows and writes the file.
  [[nodiscard]] Result<void> save(const shell::Application& app, WindowStateFlags flags);

  [[nodiscard]] WindowStateMap records() const { return state_->cache.snapshot(); }
  [[nodiscard]] const WindowStateSettings& settings() const { return state_->settings; }
  [[nodiscard]] RestoreGuard& restore_guard() { return state_->guard; }

 private:
  // Shared with the windows' event handlers, which may outlive the store object.
  struct State {
    ConfigFolderResolver config_folder;
    WindowStateSettings settings;
    WindowStateCache cache;
    RestoreGuard guard;
  };

  static void track(State& state, const std::string& label, shell::Window& window,
                    const shell::WindowEvent& event) noexcept;

  std::shared_ptr<State> state_;
};

}  // namespace brevanto::window_state
