/*
 * Builds Win32 shells without a web view from recording services, and compares the journal those
 * services fill with the expected order of starts, window creation, exits and releases. The two
 * tests that run the loop do their work in config.setup: they create the main window there, look
 * at it and post the message that will end the loop, since run() blocks until then. What the third
 * test sees goes into locals captured by reference and is checked after run() returns. Journal and
 * results are declared before the shell, so they outlive it.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/shell/testing/recording_service.h"
#include "src/shell/win32/win32_shell.h"
#include "src/shell/win32/window_geometry.h"

namespace brevanto::shell::win32 {
namespace {

using shell::testing::Journal;
using shell::testing::RecordingService;

// Adds the services in the order of names, which is the order the tests expect for their starts
// and exits. They share one journal, so lines from different services fall into a single sequence.
ShellConfig config_with(Journal& journal, const std::vector<std::string>& names) {
  ShellConfig config;
  for (const auto& name : names) {
    config.services.push_back(std::make_shared<RecordingService>(name, journal));
  }
  return config;
}

// The sizes are logical: the shell scales them by the display, so at 144 dpi 1280 x 820 becomes
// 1920 x 1230 pixels.
WindowSpec main_window() {
  WindowSpec spec;
  spec.label = "main";
  spec.url = "https://mail.example/mail/INBOX";
  spec.title = "Brevanto";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = Size{900, 600};
  return spec;
}

// This thread's top-level window of a class.
HWND own_window(const wchar_t* class_name) {
  // Carries the wanted class in and the window out, because a lambda passed as a Win32 callback
  // cannot capture.
  struct Search {
    const wchar_t* class_name;
    HWND found;
  } search{class_name, nullptr};
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hwnd, LPARAM data) -> BOOL {
        auto* s = reinterpret_cast<Search*>(data);
        wchar_t name[64] = {};
        GetClassNameW(hwnd, name, 64);
        if (std::wstring(name) != s->class_name) return TRUE;
        s->found = hwnd;
        // FALSE stops the enumeration at the first match; without a match, found stays null.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// Reports a failure with EXPECT and a null result, because the ASSERT macros need a function that
// returns void. Callers stop on the null before they use the shell.
std::shared_ptr<WindowShell> build(ShellConfig config) {
  auto shell = build_win32_shell(std::move(config), WebEngine::None);
  EXPECT_TRUE(shell.ok()) << (shell.ok() ? "" : shell.error().message);
  return shell.ok() ? *shell : nullptr;
}

TEST(Win32Shell, SessionEndRunsExitHooksThenReleasesResourcesAndExitsZero) {
  Journal journal;
  auto config = config_with(journal, {"first", "second"});
  config.setup = [&journal](WindowShell& shell) -> Result<void> {
    auto window = shell.create_window(main_window());
    if (!window) return std::move(window).error();
    for (int i = 1; i <= 2; ++i) {
      // A shared_ptr made from null with a deleter still runs the deleter when its last owner lets
      // go, so each resource is nothing but its release line. Added as 1 then 2, they are expected
      // back as 2 then 1.
      shell.add_resource(std::shared_ptr<void>(
          nullptr, [&journal, i](void*) { journal.add("release " + std::to_string(i)); }));
    }
    // Windows ends the session: the event-target window hears it, the window still open.
    HWND target = own_window(kEventTargetClass);
    EXPECT_NE(target, nullptr);
    // Posted, not sent, so it waits in the queue until setup has returned and the loop dispatches
    // it. TRUE in wParam says that the session is really ending.
    PostMessageW(target, WM_ENDSESSION, TRUE, 0);
    return {};
  };
  auto shell = build(std::move(config));
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"start first", "start second", "window main for first",
                                      "window main for second", "exit first windows=1",
                                      "exit second windows=1", "release 2", "release 1"}));
}

TEST(Win32Shell, AFailingStartStepStopsTheBuild) {
  Journal journal;
  // Filled by hand because config_with has no way to pass the flag that makes a service fail its
  // start.
  ShellConfig config;
  config.services.push_back(std::make_shared<RecordingService>("guard", journal));
  config.services.push_back(std::make_shared<RecordingService>("broken", journal, true));
  config.services.push_back(std::make_shared<RecordingService>("later", journal));
  auto shell = build_win32_shell(std::move(config), WebEngine::None);
  ASSERT_FALSE(shell.ok());
  EXPECT_EQ(shell.error().message, "broken cannot start");
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"start guard", "start broken"}));
}

// What the main window showed, looked at from inside the loop.
struct Seen {
  // Keeps the window object past the window's destruction, so that the thread at the end of the
  // test has something to call.
  std::shared_ptr<Window> window;
  double scale = 0;
  Size inner;
  Size outer;
  Position position;
  Rect work_area;
  std::string title;
  bool has_icon = false;
  Size from_worker;
  Size clamped;
  Size user_clamped;
};

TEST(Win32Shell, MainWindowIsScaledCentredAndKeepsItsMinimumAndClosingEndsTheLoop) {
  Journal journal;
  auto config = config_with(journal, {"only"});
  // 2 x 2 pixels at four bytes each make the 16 bytes.
  config.window_icon = WindowIcon{2, 2, std::vector<std::uint8_t>(16, 0xff)};
  Seen seen;
  std::vector<WindowEventKind> events;
  config.setup = [&](WindowShell& shell) -> Result<void> {
    auto created = shell.create_window(main_window());
    if (!created) return std::move(created).error();
    Window& w = **created;
    seen.window = *created;
    w.on_event([&events](Window&, const WindowEvent& event) { events.push_back(event.kind); });
    seen.scale = w.scale_factor().value();
    seen.inner = w.inner_size().value();
    seen.outer = w.outer_size().value();
    seen.position = w.outer_position().value();
    seen.work_area = w.primary_monitor().value()->work_area;
    seen.title = w.title().value();
    HWND hwnd = own_window(kWindowClass);
    seen.has_icon = SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0) != 0;

    // From a worker: the call runs on the main thread, which keeps pumping meanwhile.
    std::atomic<bool> done{false};
    // Setting done is the worker's last act. Until then the loop below has to dispatch messages;
    // joining at once would block the very thread the call needs.
    std::thread worker([&w, &done] {
      EXPECT_TRUE(w.set_inner_size({1000, 700}).ok());
      done = true;
    });
    MSG message{};
    while (!done) {
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
      // Rests between empty polls. A blocking GetMessageW could miss the change of done, as the
      // worker posts no message for it.
      Sleep(1);
    }
    worker.join();
    seen.from_worker = w.inner_size().value();
    (void)w.set_inner_size({100, 100});
    seen.clamped = w.inner_size().value();
    // As a user's drag would: the system asks the window for its minimum.
    SetWindowPos(hwnd, nullptr, 0, 0, 50, 50, SWP_NOMOVE | SWP_NOZORDER);
    seen.user_clamped = w.inner_size().value();
    PostMessageW(hwnd, WM_CLOSE, 0, 0);
    return {};
  };
  auto shell = build(std::move(config));
  ASSERT_NE(shell, nullptr);
  EXPECT_EQ(shell->run(), 0);

  EXPECT_EQ(seen.inner, scale_size({1280, 820}, seen.scale));
  EXPECT_EQ(seen.position, centred(seen.work_area, seen.outer));
  EXPECT_GT(seen.outer.width, seen.inner.width);  // the frame counts
  EXPECT_EQ(seen.title, "Brevanto");
  EXPECT_TRUE(seen.has_icon);
  EXPECT_EQ(seen.from_worker, (Size{1000, 700}));
  // At scale 1.5 the minimum is 1350 x 900, and set_inner_size must land exactly on it. The 50 x
  // 50 given to SetWindowPos includes the frame, and its result is held only to at least the
  // minimum.
  const Size minimum = scale_size({900, 600}, seen.scale);
  EXPECT_EQ(seen.clamped, minimum);
  EXPECT_GE(seen.user_clamped.width, minimum.width);
  EXPECT_GE(seen.user_clamped.height, minimum.height);

  // A closed window is no longer found by its label, and the exit hook counts windows=0, unlike
  // the session end above where it counts 1.
  EXPECT_EQ(shell->window("main"), nullptr);
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"start only", "window main for only",
                                                     "exit only windows=0"}));
  // Closing asks first; the window loses the focus as it goes, and is destroyed last.
  const auto close = std::find(events.begin(), events.end(), WindowEventKind::CloseRequested);
  ASSERT_NE(close, events.end());
  EXPECT_EQ(std::count(close, events.end(), WindowEventKind::Destroyed), 1);
  EXPECT_EQ(events.back(), WindowEventKind::Destroyed);
  // After the loop, a window operation from another thread answers an error at once.
  std::thread late([&seen] { EXPECT_FALSE(seen.window->show().ok()); });
  late.join();
}

}  // namespace
}  // namespace brevanto::shell::win32
