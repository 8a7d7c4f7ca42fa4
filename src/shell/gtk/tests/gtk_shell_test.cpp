/*
 * Drives the task queue and a whole shell through a real GLib main loop with GTK windows. The
 * shell tests build a config whose recording services write to a shared Journal, then compare its
 * lines or the window's state with what is expected. As run() returns only once the loop has
 * ended, their setup callbacks queue a timeout or an idle source that acts from inside the loop
 * and ends it. Waiting inside a test goes through spin_until(), which keeps the loop turning.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "src/shell/gtk/main_queue.h"
#include "src/shell/testing/recording_service.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell {
namespace {

using shell::testing::Journal;
using shell::testing::RecordingService;

ShellConfig config_with(Journal& journal, std::vector<std::string> names) {
  ShellConfig config;
  for (auto& name : names)
    config.services.push_back(std::make_shared<RecordingService>(name, journal));
  // The process id separates test processes that run side by side, the counter separates the
  // shells within one: process 4711 gets folders ending in 4711-1, then 4711-2.
  static int run = 0;
  config.browsing_data_folder =
      (std::filesystem::temp_directory_path() /
       ("brevanto-shell-test-" + std::to_string(getpid()) + "-" + std::to_string(++run)))
          .string();
  return config;
}

WindowSpec main_window() {
  WindowSpec spec;
  spec.label = "main";
  spec.url = "about:blank";
  spec.title = "Brevanto";
  spec.inner_size = {1280, 820};
  // The clamping check depends on this minimum: a request for 100x100 has to end at 900x600.
  spec.min_inner_size = Size{900, 600};
  return spec;
}

// Hidden toplevels are skipped. If several are visible the last in the list wins, and null means
// that none is. Only the list is freed, since the windows in it belong to GTK.
GtkWindow* only_toplevel_window() {
  GList* list = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = list; item; item = item->next) {
    auto* candidate = GTK_WINDOW(item->data);
    if (gtk_widget_get_visible(GTK_WIDGET(candidate))) found = candidate;
  }
  g_list_free(list);
  return found;
}

// Runs the main loop until `done` holds or a few seconds pass.
bool spin_until(const std::function<bool()>& done) {
  // The iterations do not block, so the deadline is checked even when no event arrives.
  const gint64 end = g_get_monotonic_time() + 5 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  // Asked once more, so that a condition met in the last iteration still counts after the
  // deadline.
  return done();
}

// Script for a page is often queued from the main thread itself, inside a handler that holds
// a lock: the task runs later, from the loop, never inside post().
TEST(MainQueue, PostOnTheMainThreadRunsTheTaskLaterFromTheLoop) {
  gtk::MainQueue queue;
  std::mutex handler_lock;
  std::vector<int> order;
  {
    // std::mutex is not recursive: a task run inside post() would lock it a second time on the
    // same thread. The lock is released before the loop turns, so the queued task can take it.
    std::lock_guard held(handler_lock);
    ASSERT_TRUE(queue.post([&] {
      std::lock_guard again(handler_lock);
      order.push_back(1);
    }));
    ASSERT_TRUE(queue.post([&] { order.push_back(2); }));
    EXPECT_TRUE(order.empty());
  }
  EXPECT_TRUE(spin_until([&] { return order.size() == 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(GtkShell, StartsServicesInOrderAndEndsThroughExitHooksThenResources) {
  Journal journal;
  auto config = config_with(journal, {"first", "second"});
  config.setup = [&journal](WindowShell& shell) -> Result<void> {
    auto window = shell.create_window(main_window());
    if (!window) return std::move(window).error();
    for (int i = 1; i <= 2; ++i) {
      // A shared_ptr made from nullptr and a deleter still calls that deleter, so each resource is
      // nothing but a journal line written at its release.
      shell.add_resource(std::shared_ptr<void>(
          nullptr, [&journal, i](void*) { journal.add("release " + std::to_string(i)); }));
    }
    // The session ends: the same path as closing the last window, windows still present.
    g_timeout_add(
        300,
        [](gpointer) -> gboolean {
          // The default action of SIGTERM would kill the test process, so reaching the checks
          // after run() also shows that the signal was handled.
          std::raise(SIGTERM);
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return {};
  };
  auto shell = build_shell(std::move(config));
  ASSERT_TRUE(shell.ok()) << shell.error().message;
  EXPECT_EQ((*shell)->run(), 0);
  // "windows=1" shows that the exit hooks run while the window still exists. The services exit in
  // their start order, while the resources go afterwards in reverse: 2, added last, is released
  // first.
  EXPECT_EQ(journal.lines,
            (std::vector<std::string>{"start first", "start second", "window main for first",
                                      "window main for second", "exit first windows=1",
                                      "exit second windows=1", "release 2", "release 1"}));
}

TEST(GtkShell, AFailingStartStepStopsTheBuild) {
  Journal journal;
  ShellConfig config = config_with(journal, {});
  config.services.push_back(std::make_shared<RecordingService>("guard", journal));
  config.services.push_back(std::make_shared<RecordingService>("broken", journal, true));
  config.services.push_back(std::make_shared<RecordingService>("later", journal));
  auto shell = build_shell(std::move(config));
  ASSERT_FALSE(shell.ok());
  EXPECT_EQ(shell.error().message, "broken cannot start");
  // The failing service has recorded its own start, "later" was not reached, and "guard" gets no
  // exit line although it had started.
  EXPECT_EQ(journal.lines, (std::vector<std::string>{"start guard", "start broken"}));
}

// What the window showed, looked at from inside the loop.
struct Seen {
  // Keeps the Window object alive after its native window is closed; the last check calls show()
  // on it.
  std::shared_ptr<Window> window;
  Size size;
  Position position;
  std::string title;
  Size clamped;
  std::vector<WindowEvent> events;
};

// Only one of the two values counts: the size for Resized, the position for any other kind.
// Callers pass {} for the other.
bool heard(const std::vector<WindowEvent>& events, WindowEventKind kind, Size size,
           Position position) {
  return std::any_of(events.begin(), events.end(), [&](const WindowEvent& e) {
    return e.kind == kind &&
           (kind == WindowEventKind::Resized ? e.size == size : e.position == position);
  });
}

// Runs as an idle source inside run(), so each spin_until() here is a nested turn of the same
// loop. The values are copied into Seen and compared by the test body after run() returns.
gboolean exercise_window(gpointer data) {
  auto& seen = *static_cast<Seen*>(data);
  Window& w = *seen.window;
  // Operations from another thread run on the main thread and wait for it: the loop keeps
  // running here until the worker is done.
  bool done = false;
  std::thread worker([&w, &done] {
    EXPECT_TRUE(w.set_inner_size({1000, 700}).ok());
    EXPECT_TRUE(w.set_outer_position({50, 60}).ok());
    done = true;
  });
  spin_until([&done] { return done; });
  worker.join();
  // A successful call does not mean that the new geometry is already in place, so both values are
  // polled. After a timeout the function goes on, and the comparisons in the test body fail.
  spin_until([&w] {
    return w.inner_size().value() == Size{1000, 700} &&
           w.outer_position().value() == Position{50, 60};
  });
  // Events come once the window system's burst of answers is over.
  spin_until([&seen] {
    return heard(seen.events, WindowEventKind::Resized, {1000, 700}, {}) &&
           heard(seen.events, WindowEventKind::Moved, {}, {50, 60});
  });
  seen.size = w.inner_size().value();
  seen.position = w.outer_position().value();
  seen.title = w.title().value();
  (void)w.set_inner_size({100, 100});
  // Waits only for the size to leave 1000x700; whether it stopped at the minimum is checked later.
  spin_until([&w] { return w.inner_size().value() != Size{1000, 700}; });
  seen.clamped = w.inner_size().value();
  // Closes the window as a user would, which brings CloseRequested, then Destroyed, and ends the
  // loop.
  if (GtkWindow* gtk_window = only_toplevel_window()) gtk_window_close(gtk_window);
  return G_SOURCE_REMOVE;
}

TEST(GtkShell, WindowReportsPhysicalGeometryAndEventsAndClosingEndsTheLoop) {
  Journal journal;
  auto config = config_with(journal, {});
  Seen seen;
  const std::vector<WindowEvent>& events = seen.events;
  config.setup = [&](WindowShell& shell) -> Result<void> {
    auto created = shell.create_window(main_window());
    if (!created) return std::move(created).error();
    seen.window = *created;
    seen.window->on_event(
        [&seen](Window&, const WindowEvent& event) { seen.events.push_back(event); });
    // `seen` is on this function's stack and outlives run(), so the raw pointer and the event
    // callback's reference stay valid.
    g_idle_add(exercise_window, &seen);
    return {};
  };
  auto built = build_shell(std::move(config));
  ASSERT_TRUE(built.ok());
  auto shell = *built;

  EXPECT_EQ(shell->run(), 0);
  EXPECT_EQ(seen.size, (Size{1000, 700}));
  EXPECT_EQ(seen.position, (Position{50, 60}));
  EXPECT_EQ(seen.title, "Brevanto");
  EXPECT_EQ(seen.clamped, (Size{900, 600}));  // the minimum size holds
  // The shell has forgotten the closed window even though `seen` still holds it.
  EXPECT_EQ(shell->window("main"), nullptr);

  auto has = [&events](WindowEventKind kind, auto&& match) {
    return std::any_of(events.begin(), events.end(),
                       [&](const WindowEvent& e) { return e.kind == kind && match(e); });
  };
  EXPECT_TRUE(has(WindowEventKind::Resized, [](const WindowEvent& e) {
    return e.size == Size{1000, 700};
  }));
  EXPECT_TRUE(has(WindowEventKind::Moved, [](const WindowEvent& e) {
    return e.position == Position{50, 60};
  }));
  // Guards the index size() - 2 below, which would wrap around with fewer than two events.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].kind, WindowEventKind::CloseRequested);
  EXPECT_EQ(events.back().kind, WindowEventKind::Destroyed);
  // After the loop, a window operation from another thread answers an error at once.
  std::thread late([&seen] { EXPECT_FALSE(seen.window->show().ok()); });
  late.join();
}

}  // namespace
}  // namespace brevanto::shell
