// The window-state store through the real Win32 shell (windows without a web view): what a
// restore decides is what the user sees, and survives restart after restart.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "services/window_state/tests/temp_folder.h"
#include "services/window_state/window_state_store.h"
#include "src/shell/win32/win32_shell.h"

namespace brevanto::shell::win32 {
namespace {

using window_state::format_state_file;
using window_state::read_state_file;
using window_state::WindowState;
using window_state::WindowStateMap;
using window_state::WindowStateStore;

// The label is the key of the window's record, so it has to match the "main" that the tests write
// into the state file and look up again.
WindowSpec main_window() {
  WindowSpec spec;
  spec.label = "main";
  spec.url = "https://mail.example/mail/INBOX";
  spec.title = "Brevanto";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = Size{900, 600};
  return spec;
}

// What the window looked like right after it was created (and the store restored it).
struct AtStart {
  bool visible = false;
  bool maximized = false;
  RECT normal{};  // where un-maximising puts the frame
  // The client size that belongs to normal, with the frame taken off, so it compares directly with
  // the width and height of a WindowState.
  Size normal_client;
  WindowState record;  // the store's record once the restore is over
};

// The runs inside one test share folder_, and the state file in it is what one run hands to the
// next.
class Win32WindowState : public ::testing::Test {
 protected:
  // Must be the name the store itself uses: the tests write this file for the store to load, and
  // read back what it saved.
  std::filesystem::path file() const { return folder_.path() / ".window-state.json"; }

  // One run of the program: the store loads the file, the main window is created, `user`
  // acts on it inside the loop, then the window is closed and the loop ends.
  AtStart run_once(const std::function<void(HWND, Window&)>& user = {}) {
    // A fresh store for each run, so that nothing remembered in memory can stand in for the file.
    auto store = std::make_shared<WindowStateStore>(
        [folder = folder_.path()]() -> Result<std::filesystem::path> { return folder; });
    ShellConfig config;
    // The config gets a share of the store and this function keeps its own, because setup reads
    // the records from it below.
    config.services.push_back(store);
    AtStart seen;
    config.setup = [&](WindowShell& shell) -> Result<void> {
      auto created = shell.create_window(main_window());
      if (!created) return std::move(created).error();
      HWND hwnd = nullptr;
      // Stops at the first window of the shell's class on this thread; hwnd stays null if there is
      // none.
      EnumThreadWindows(
          GetCurrentThreadId(),
          [](HWND candidate, LPARAM out) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(candidate, name, 64);
            if (std::wstring(name) != kWindowClass) return TRUE;
            *reinterpret_cast<HWND*>(out) = candidate;
            return FALSE;
          },
          reinterpret_cast<LPARAM>(&hwnd));
      EXPECT_NE(hwnd, nullptr);
      seen.visible = IsWindowVisible(hwnd) != FALSE;
      seen.maximized = IsZoomed(hwnd) != FALSE;
      WINDOWPLACEMENT placement{};
      // GetWindowPlacement needs the length filled in beforehand. It gives the normal rectangle
      // even while the window is maximised, which GetWindowRect would not.
      placement.length = sizeof placement;
      GetWindowPlacement(hwnd, &placement);
      seen.normal = placement.rcNormalPosition;
      // An empty client rectangle grown by the window's styles leaves the frame alone. If it comes
      // back as -8, -31, 8, 8, the frame adds 16 x 39, and a normal rectangle of 1016 x 739 means
      // a 1000 x 700 client area.
      RECT frame{0, 0, 0, 0};
      AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE)));
      seen.normal_client = Size{static_cast<std::uint32_t>((seen.normal.right - seen.normal.left) -
                                                           (frame.right - frame.left)),
                                static_cast<std::uint32_t>((seen.normal.bottom - seen.normal.top) -
                                                           (frame.bottom - frame.top))};
      // Taken before user acts, so it holds what the restore alone left behind.
      seen.record = store->records().at("main");
      if (user) user(hwnd, **created);
      // Posted so that the close is handled after setup has returned, by the loop that it then
      // ends.
      PostMessageW(hwnd, WM_CLOSE, 0, 0);
      return {};
    };
    auto shell = build_win32_shell(std::move(config), WebEngine::None);
    EXPECT_TRUE(shell.ok()) << (shell.ok() ? "" : shell.error().message);
    if (!shell.ok()) return seen;
    EXPECT_EQ((*shell)->run(), 0);
    return seen;
  }

  WindowState saved() const {
    auto map = read_state_file(file());
    EXPECT_TRUE(map) << map.error().message;
    // A file that cannot be read, or that has no "main", gives a default WindowState, so the test
    // goes on to its own comparisons instead of failing inside the lookup.
    return map && map->contains("main") ? map->at("main") : WindowState{};
  }

  window_state::testing::TempFolder folder_;
};

// The file is written once, before the loop, so starts 2 and 3 live on what the run before them
// saved. A place or size that drifted a little with each restart would show up there.
TEST_F(Win32WindowState, AMaximizedWindowComesBackMaximizedRestartAfterRestart) {
  // Closed maximised; its normal place was 200,150 with a 1000 x 700 client area.
  const WindowState closed{1000, 700, -8, -8, 200, 150, true, true, true, false};
  window_state::testing::write_text(file(), format_state_file({{"main", closed}}));
  for (int start = 1; start <= 3; ++start) {
    const AtStart seen = run_once();
    EXPECT_TRUE(seen.visible) << "start " << start;
    EXPECT_TRUE(seen.maximized) << "start " << start;
    EXPECT_EQ(seen.normal.left, 200) << "start " << start;
    EXPECT_EQ(seen.normal.top, 150) << "start " << start;
    EXPECT_EQ(seen.normal_client, (Size{1000, 700})) << "start " << start;
    // Nothing that the restore caused was taken for a move of the user's.
    EXPECT_EQ(seen.record, closed) << "start " << start;
    // For a maximised window the normal place is in prev_x and prev_y, which is why those are
    // compared here and not x and y.
    const WindowState now = saved();
    EXPECT_TRUE(now.maximized) << "start " << start;
    EXPECT_EQ((Position{now.prev_x, now.prev_y}), (Position{200, 150})) << "start " << start;
    EXPECT_EQ((Size{now.width, now.height}), (Size{1000, 700})) << "start " << start;
  }
}

TEST_F(Win32WindowState, MovedThenMaximizedComesBackMaximizedOverWhereItWasMoved) {
  // No state file exists yet in this run. The move comes before the maximise, so 300, 200 is the
  // normal place that the maximised record has to keep.
  run_once([](HWND hwnd, Window&) {
    SetWindowPos(hwnd, nullptr, 300, 200, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(hwnd, SW_MAXIMIZE);
  });
  const WindowState first = saved();
  EXPECT_TRUE(first.maximized);
  EXPECT_EQ((Position{first.prev_x, first.prev_y}), (Position{300, 200}));

  // seen is filled before the callback un-maximises the window, so it tells of the start, while
  // second below tells of the state at closing.
  const AtStart seen = run_once([](HWND hwnd, Window&) { ShowWindow(hwnd, SW_RESTORE); });
  EXPECT_TRUE(seen.maximized);
  EXPECT_EQ((Position{seen.normal.left, seen.normal.top}), (Position{300, 200}));
  const WindowState second = saved();
  EXPECT_FALSE(second.maximized) << "un-maximised by the user before closing";
  EXPECT_EQ((Position{second.x, second.y}), (Position{300, 200}));
}

TEST_F(Win32WindowState, AWindowClosedHiddenStaysHiddenAndKeepsItsState) {
  // Each pass overwrites the file left by the one before, so both cases begin from a known record.
  for (const bool maximized : {false, true}) {
    const WindowState closed{1000, 700, 100, 80, 100, 80, maximized, false, true, false};
    window_state::testing::write_text(file(), format_state_file({{"main", closed}}));
    const AtStart seen = run_once();
    EXPECT_FALSE(seen.visible) << "maximized " << maximized;
    // Whole records are compared: starting and closing a hidden window must change no field, in
    // memory or on disk.
    EXPECT_EQ(seen.record, closed) << "maximized " << maximized;
    EXPECT_EQ(saved(), closed) << "maximized " << maximized;
  }
}

// The restore has to note the maximised state without applying it through ShowWindow, since
// SW_MAXIMIZE would also make the window visible. The state then has to take effect at the first
// show().
TEST_F(Win32WindowState, AHiddenMaximizedWindowIsShownMaximizedWhenBroughtForward) {
  const WindowState closed{1000, 700, -8, -8, 100, 80, true, false, true, false};
  window_state::testing::write_text(file(), format_state_file({{"main", closed}}));
  bool maximized_when_shown = false;
  const AtStart seen = run_once([&](HWND hwnd, Window& window) {
    EXPECT_TRUE(window.is_maximized().value()) << "maximised, though not yet shown";
    // A second launch brings the window forward.
    EXPECT_TRUE(window.show().ok());
    maximized_when_shown = IsZoomed(hwnd) != FALSE;
  });
  // Recorded before the callback called show(), so it is false although the window is visible by
  // the time it closes.
  EXPECT_FALSE(seen.visible);
  EXPECT_TRUE(maximized_when_shown);
  const WindowState now = saved();
  EXPECT_TRUE(now.maximized && now.visible);
  EXPECT_EQ((Position{now.prev_x, now.prev_y}), (Position{100, 80}));
}

}  // namespace
}  // namespace brevanto::shell::win32
