/*
 * Drives a WindowStateStore through fake windows and a fake application, and checks the calls a
 * restore makes on the window, the records kept in memory and the state file. A typical test
 * writes a state file or leaves it out, starts a store, opens a window through window_created, and
 * ends with exit to get the file. Setting a fake's field raises nothing, so tests set the field
 * first and then raise the matching event. Records are written by position: width, height, x, y,
 * prev_x, prev_y, maximized, visible, decorated, fullscreen. The special window classes differ in
 * when moves and resizes are reported: inside the call, later, or from another thread.
 */
#include "services/window_state/window_state_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/window_state/tests/temp_folder.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace brevanto::window_state {
namespace {

using shell::Monitor;
using shell::Position;
using shell::Size;
using shell::WindowEvent;
using shell::WindowEventKind;
using shell::testing::FakeApplication;
using shell::testing::FakeWindow;
using Calls = std::vector<std::string>;

// A Moved event gets just its position and a Resized event just its size; the other member is left
// at its default, so a handler that read the wrong one would record the wrong numbers.
WindowEvent moved(std::int32_t x, std::int32_t y) { return {WindowEventKind::Moved, {}, {x, y}}; }
WindowEvent resized(std::uint32_t w, std::uint32_t h) {
  return {WindowEventKind::Resized, {w, h}, {}};
}
const WindowEvent kCloseRequested{WindowEventKind::CloseRequested, {}, {}};

// Each monitor has two rectangles. On kPrimary the second is 40 pixels shorter, yet the corner
// case at 1919,1079 below counts as on the monitor, so the first rectangle decides. kSecond begins
// at x 1920, exactly where kPrimary ends.
const Monitor kPrimary{"primary", {{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1040}}, 1.0};
const Monitor kSecond{"second", {{1920, 0}, {1280, 1024}}, {{1920, 0}, {1280, 1024}}, 1.0};

// A window that reports the moves and resizes its own operations cause, from inside the call,
// as the platform shells do; like the main window, it keeps a minimum size of 900 x 600.
class ShellLikeWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // The base call comes first, so that handlers reached by the event already read the new position
  // from the window.
  Result<void> set_outer_position(Position p) override {
    auto r = FakeWindow::set_outer_position(p);
    raise(moved(p.x, p.y));
    return r;
  }
  // Asked for 800 x 500, this sets 900 x 600 and reports that size, not the one asked for.
  Result<void> set_inner_size(Size s) override {
    auto r = FakeWindow::set_inner_size({std::max(s.width, 900u), std::max(s.height, 600u)});
    raise(resized(inner.width, inner.height));
    return r;
  }
  // Reports the maximised frame as a move and then a size, after the base call, so that handlers
  // find the window already maximised.
  Result<void> maximize() override {
    auto r = FakeWindow::maximize();
    raise(moved(-8, -8));
    raise(resized(1920, 1017));
    return r;
  }
};

// Gives each test its own folder and application. Stores are made inside the tests, so a test can
// end one store and start a second on the same folder, which stands for the next run of the
// program.
class WindowStateStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path file() const { return folder_.path() / ".window-state.json"; }

  // A store as the application registers it, started (which loads the file).
  std::shared_ptr<WindowStateStore> start_store(WindowStateSettings settings = {}) {
    // The store asks a function for its folder; the lambda holds its own copy of the path. Since
    // start loads the file, a test has to write its state file before calling this.
    auto store = std::make_shared<WindowStateStore>(
        [folder = folder_.path()]() -> Result<std::filesystem::path> { return folder; },
        std::move(settings));
    EXPECT_TRUE(store->start(app_));
    return store;
  }

  // W chooses how the fake behaves. The window joins the application before the store hears of it;
  // taking it out of the application again is how a test says that the window is gone before exit.
  template <class W = FakeWindow>
  std::shared_ptr<W> open_window(WindowStateStore& store, const std::string& label = "main") {
    auto window = std::make_shared<W>(label);
    window->visible = false;  // the shell creates windows hidden; the store shows them
    app_.add_window(window);
    store.window_created(app_, window);
    return window;
  }

  // An unreadable file fails the test here but gives an empty map, so that an error is not
  // dereferenced and the caller's comparison still runs.
  WindowStateMap saved_file() const {
    auto map = read_state_file(file());
    EXPECT_TRUE(map) << map.error().message;
    return map ? *map : WindowStateMap{};
  }

  testing::TempFolder folder_;
  FakeApplication app_;
};

// The fake opens at 320,130 with 1280 x 820, and the first record copies that. The move to 400,200
// shifts the old x and y into prev_x and prev_y, which is why the file holds 400,200 followed by
// 320,130.
TEST_F(WindowStateStoreTest, FirstRunShowsTheWindowAndSavesItsLastGeometryAtExit) {
  auto store = start_store();
  auto window = open_window(*store);
  EXPECT_EQ(window->calls, (Calls{"show", "set_focus"}));  // no geometry is imposed
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  const WindowState created = store->records().at("main");
  EXPECT_EQ(created.width, 1280u);
  EXPECT_EQ(created.height, 820u);
  EXPECT_EQ(created.x, 320);
  EXPECT_EQ(created.y, 130);
  // Making the record in memory writes nothing; the file appears with exit.
  EXPECT_FALSE(std::filesystem::exists(file()));

  window->position = {400, 200};
  window->raise(moved(400, 200));
  window->inner = {1000, 700};
  window->raise(resized(1000, 700));
  store->exit(app_);  // the window is still open: its record is refreshed first
  EXPECT_EQ(saved_file(),
            (WindowStateMap{{"main", {1000, 700, 400, 200, 320, 130, false, true, true, false}}}));
}

// While the window is maximised, x and y follow its frame and prev_x and prev_y keep the place
// before it. The move to 200,100 leaves 320,130 in prev; the frame's move to -8,-8 then leaves
// 200,100 there. The size stays 1280 x 820, because a resize while maximised is not recorded. The
// next start uses the prev place.
TEST_F(WindowStateStoreTest, MaximizedAtCloseComesBackAtItsNormalPlaceThenMaximized) {
  {
    auto store = start_store();
    auto window = open_window(*store);
    window->position = {200, 100};
    window->raise(moved(200, 100));
    // The user maximises: the shell reports the maximised frame's move and size.
    window->maximized = true;
    // The maximized flag has to be set before the events are raised: an event does not carry it,
    // so the handlers must ask the window.
    window->position = {-8, -8};
    window->inner = {1920, 1017};
    window->raise(moved(-8, -8));
    window->raise(resized(1920, 1017));
    window->raise(kCloseRequested);
    EXPECT_FALSE(std::filesystem::exists(file())) << "the close request writes nothing";
    // With the window gone from the application, exit has nothing to refresh from, so the file
    // shows what the events and the close request left in the record. It also frees the label for
    // the second window.
    app_.remove_window("main");
    store->exit(app_);
  }
  EXPECT_EQ(saved_file(),
            (WindowStateMap{{"main", {1280, 820, -8, -8, 200, 100, true, true, true, false}}}));

  auto store = start_store();
  auto window = open_window(*store);
  // Place and size are set before maximize, so that the window has its normal geometry to return
  // to, and show follows once the geometry is final.
  EXPECT_EQ(window->calls, (Calls{"set_decorations", "set_outer_position", "set_inner_size",
                                  "maximize", "set_fullscreen", "show", "set_focus"}));
  EXPECT_EQ(window->position, (Position{200, 100}));
  EXPECT_EQ(window->inner, (Size{1280, 820}));
  EXPECT_TRUE(window->maximized);
}

// Both the far move and the zero size must be dropped: a recorded -32000 would lie off the
// monitors at the next start, and a recorded 0 would lose the 1000 x 700. The close request meets
// a window that is still minimised, so it must leave these fields alone as well.
TEST_F(WindowStateStoreTest, MinimizedAtCloseKeepsItsNormalGeometryAndComesBackNormal) {
  {
    auto store = start_store();
    auto window = open_window(*store);
    window->position = {400, 300};
    window->raise(moved(400, 300));
    window->inner = {1000, 700};
    window->raise(resized(1000, 700));
    // Minimising moves the frame far away and reports a zero size.
    window->minimized = true;
    window->position = {-32000, -32000};
    window->inner = {0, 0};
    window->raise(moved(-32000, -32000));
    window->raise(resized(0, 0));
    window->raise(kCloseRequested);
    app_.remove_window("main");
    store->exit(app_);
  }
  EXPECT_EQ(saved_file(),
            (WindowStateMap{{"main", {1000, 700, 400, 300, 320, 130, false, true, true, false}}}));

  auto store = start_store();
  auto window = open_window(*store);
  EXPECT_EQ(window->position, (Position{400, 300}));
  EXPECT_EQ(window->inner, (Size{1000, 700}));
  EXPECT_FALSE(window->minimized);
  EXPECT_FALSE(window->maximized);
}

TEST_F(WindowStateStoreTest, AWindowClosedHiddenIsNotShownNextTime) {
  {
    auto store = start_store();
    auto window = open_window(*store);
    window->visible = false;
    window->raise(kCloseRequested);
    app_.remove_window("main");
    store->exit(app_);
  }
  EXPECT_FALSE(saved_file().at("main").visible);
  auto store = start_store();
  auto window = open_window(*store);
  // Compared with a window that was visible, show and set_focus are missing. set_fullscreen is
  // called even to set false, while maximize is left out when the record is not maximised.
  EXPECT_EQ(window->calls,
            (Calls{"set_decorations", "set_outer_position", "set_inner_size", "set_fullscreen"}));
  EXPECT_FALSE(window->visible);
}

// The window's corners lie at x 2100 and 3380, both to the right of kPrimary, which ends at 1920,
// so set_outer_position is left out and the fake stays where it opened. kSecond covers x from 1920
// up to 3200, so 2100,100 is on it.
TEST_F(WindowStateStoreTest, APositionOffEveryMonitorIsNotAppliedButTheSizeIs) {
  // Saved on a second monitor to the right, which is gone at the next start.
  testing::write_text(file(), R"({"main":[1280,820,2100,100,0,0,false,true,true,false]})");
  auto store = start_store();
  auto window = std::make_shared<FakeWindow>("main");
  window->monitors = {kPrimary};
  app_.add_window(window);
  store->window_created(app_, window);
  EXPECT_EQ(window->position, (Position{320, 130}));
  EXPECT_EQ(window->inner, (Size{1280, 820}));
  EXPECT_EQ(window->calls,
            (Calls{"set_decorations", "set_inner_size", "set_fullscreen", "show", "set_focus"}));

  // With the monitor back, the same record is placed there.
  auto again = std::make_shared<FakeWindow>("main");
  again->monitors = {kPrimary, kSecond};
  // restore takes the window itself, so this one need not be added to the application. No event
  // was raised in between, so the record still holds 2100,100.
  ASSERT_TRUE(store->restore(*again, WindowStateFlags::all()));
  EXPECT_EQ(again->position, (Position{2100, 100}));
}

TEST(AnyCornerOnMonitor, LeftAndTopEdgesIncludedRightAndBottomExcluded) {
  struct Case {
    const char* name;
    shell::Rect window;
    std::vector<Monitor> monitors;
    bool on;
  };
  // The far corner is x + width, y + height, with nothing taken off: -100 + 100 = 0 hits the
  // monitor's first pixel, -100 + 99 = -1 misses it. Corners alone count, so a window from -10,-10
  // to 1990,1190 is off although it covers the screen. In the last case 2147483647 + 4294967295 =
  // 6442450942, which needs more than 32 bits.
  const Case cases[] = {
      {"inside", {{100, 100}, {800, 600}}, {kPrimary}, true},
      {"x 5000, width 1280 on one 1920x1080 monitor",
       {{5000, 100}, {1280, 820}},
       {kPrimary},
       false},
      {"right-bottom corner on the monitor's top-left pixel",
       {{-100, -100}, {100, 100}},
       {kPrimary},
       true},
      {"one pixel short of it", {{-100, -100}, {99, 99}}, {kPrimary}, false},
      {"left edge on the monitor's right edge", {{1920, 0}, {100, 100}}, {kPrimary}, false},
      {"top edge on the monitor's bottom edge", {{0, 1080}, {100, 100}}, {kPrimary}, false},
      {"top-left corner on the last pixel", {{1919, 1079}, {500, 500}}, {kPrimary}, true},
      {"on the second monitor", {{2500, 500}, {400, 300}}, {kPrimary, kSecond}, true},
      {"covering the monitor with every corner outside",
       {{-10, -10}, {2000, 1200}},
       {kPrimary},
       false},
      {"no monitors", {{0, 0}, {800, 600}}, {}, false},
      {"extreme values do not overflow",
       {{2147483647, 2147483647}, {4294967295u, 4294967295u}},
       {kPrimary},
       false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(any_corner_on_monitor(c.window, c.monitors), c.on) << c.name;
  }
}

// The first four texts are refused as a whole: an object where an array belongs, a negative width,
// a label given twice, a text cut short. The window then goes the way of a first run, shown where
// it was created with no geometry imposed.
TEST_F(WindowStateStoreTest, AnIgnoredFileLeavesTheWindowAsCreatedAndIsOverwrittenAtExit) {
  const char* ignored[] = {
      R"({"main":{"width":800,"height":600,"x":0,"y":0,"prev_x":0,"prev_y":0,"maximized":false,"visible":true,"decorated":true}})",
      R"({"main":[-1,600,10,10,0,0,false,true,true,false]})",
      R"({"main":[800,600,10,10,0,0,false,true,true,false],"main":[800,600,10,10,0,0,false,true,true,false]})",
      "{\"main\":[800,600,10,10,0,0,false,true,true,fal",
      // The default record counts as no record.
      R"({"main":[0,0,0,0,0,0,false,true,true,false]})",
  };
  for (const char* text : ignored) {
    testing::write_text(file(), text);
    auto store = start_store();
    auto window = open_window(*store);
    EXPECT_EQ(window->calls, (Calls{"show", "set_focus"})) << text;
    store->exit(app_);
    // prev_x and prev_y are 0 because no move was raised; the ignored text contributes nothing to
    // the new file.
    EXPECT_EQ(saved_file(),
              (WindowStateMap{{"main", {1280, 820, 320, 130, 0, 0, false, true, true, false}}}))
        << text;
    // Frees the label for the window of the next text.
    app_.remove_window("main");
  }
}

// The record asks for 800 x 500, but this window ends at 900 x 600 and reports so from inside the
// call. If that resize were recorded, a restore would overwrite the saved size with the enlarged
// one.
TEST_F(WindowStateStoreTest, MovesAndResizesCausedByARestoreAreNotRecorded) {
  const WindowState saved{800, 500, 100, 50, 7, 8, false, true, true, false};
  testing::write_text(file(), format_state_file({{"main", saved}}));
  auto store = start_store();
  auto window = open_window<ShellLikeWindow>(*store);
  // Tracking is installed after the first restore; a later restore runs under its eyes.
  window->position = {0, 0};
  // Place and size are set away from what the first restore left, so that the checks below prove
  // that the second restore put them back.
  window->inner = {1280, 820};
  const json::Document payload{json::Json{{"label", "main"}}, {}};
  ASSERT_TRUE(store->invoke(app_, app_.invocation("window-state", "restore_state", payload)));
  EXPECT_EQ(window->position, (Position{100, 50}));
  EXPECT_EQ(window->inner, (Size{900, 600}));
  EXPECT_EQ(store->records().at("main"), saved);
}

// The second thread keeps the guard until release is set, while this thread plays the window's and
// raises the events. The record must not change during that time; the same two events raised after
// the release are recorded.
TEST_F(WindowStateStoreTest, TrackingSkipsEventsWhileARestoreRunsWithoutWaitingForIt) {
  auto store = start_store();
  auto window = open_window(*store);
  const WindowState before = store->records().at("main");

  std::promise<void> holding;
  std::promise<void> release;
  std::thread restorer([&] {
    RestoreGuard::Hold hold(store->restore_guard());
    holding.set_value();
    release.get_future().wait();
  });
  // Without this wait the events could be raised before the guard is held, and would then be
  // recorded.
  holding.get_future().wait();
  // If tracking waited for the guard, this thread would never get past these calls.
  window->raise(moved(10, 20));
  window->raise(resized(900, 600));
  EXPECT_EQ(store->records().at("main"), before);
  release.set_value();
  restorer.join();

  window->raise(moved(10, 20));
  window->raise(resized(900, 600));
  const WindowState after = store->records().at("main");
  EXPECT_EQ((Position{after.x, after.y}), (Position{10, 20}));
  EXPECT_EQ((Size{after.width, after.height}), (Size{900, 600}));
}

// A window whose window system carries out the calls after they returned, as X11 does: the
// restore's own moves and resizes arrive later, then the window reports that it has settled.
class LateWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Stores the callback instead of running it, so that the window stays unsettled until a test
  // calls answer.
  void when_settled(std::function<void()> done) override { waiting.push_back(std::move(done)); }
  // The window system answers: the restore's geometry arrives, then the window settles.
  void answer(const std::vector<WindowEvent>& events) {
    for (const auto& event : events) raise(event);
    // The list is emptied before the callbacks run, so that a callback that calls when_settled
    // again adds to a fresh list and does not disturb this loop.
    auto done = std::move(waiting);
    waiting.clear();
    for (auto& callback : done) callback();
  }
  std::vector<std::function<void()>> waiting;
};

// Until the window settles, its events are told apart by what they report: 200,150 and 1000 x 700
// are what the restore asked for, and the frame arrives while the window is maximised. 300,200 and
// 1100 x 750 with the window back to normal fit neither, so they are recorded at once, without
// waiting for the settle notice.
TEST_F(WindowStateStoreTest, BeforeTheWindowSettlesOnlyTheAnswersToTheRestoreAreSkipped) {
  // Closed maximised, with its normal place at 200,150.
  const WindowState saved{1000, 700, 0, 0, 200, 150, true, true, true, false};
  testing::write_text(file(), format_state_file({{"main", saved}}));
  auto store = start_store();
  auto window = open_window<LateWindow>(*store);
  ASSERT_EQ(window->waiting.size(), 1u);
  window->maximized = false;  // the window system has not maximised it yet
  // What the window system reports for the restore: the normal place, then the maximised frame.
  window->raise(moved(200, 150));
  window->raise(resized(1000, 700));
  window->maximized = true;
  window->raise(moved(0, 0));
  window->raise(resized(1920, 1050));
  EXPECT_EQ(store->records().at("main"), saved) << "the restore's own answers were recorded";

  // The user un-maximises and moves it at once, however long the window takes to settle.
  window->maximized = false;
  window->raise(moved(300, 200));
  window->raise(resized(1100, 750));
  const WindowState after = store->records().at("main");
  EXPECT_EQ((Position{after.x, after.y}), (Position{300, 200}));
  // The record's x and y were still 0,0 from the saved file, and the user's move shifts them into
  // prev as an ordinary move does.
  EXPECT_EQ((Position{after.prev_x, after.prev_y}), (Position{0, 0}));
  EXPECT_EQ((Size{after.width, after.height}), (Size{1100, 750}));
  // Sends the settle notice without further events; the notice alone must end the watch on this
  // window.
  window->answer({});
  EXPECT_FALSE(store->restore_guard().held("main"));
}

// A window already on screen under X11: a move or resize takes effect when the window system
// answers, so that until then the window reads back its old geometry.
class ShownLateWindow : public LateWindow {
 public:
  using LateWindow::LateWindow;
  // Notes the call but leaves the position alone, so that a read still gives the old place;
  // set_inner_size does the same for the size.
  Result<void> set_outer_position(Position) override {
    calls.push_back("set_outer_position");
    return {};
  }
  Result<void> set_inner_size(Size) override {
    calls.push_back("set_inner_size");
    return {};
  }
};

// The window still reads 320,130 and 1280 x 820 when the events for 200,150 and 1000 x 700 arrive.
// A store that expected the geometry it reads back would take them for the user's and record them,
// so it has to remember what it asked for.
TEST_F(WindowStateStoreTest, TheAnswerIsTheGeometryAskedForEvenIfTheWindowReadsBackItsOldOne) {
  const WindowState saved{1000, 700, 0, 0, 200, 150, true, true, true, false};
  testing::write_text(file(), format_state_file({{"main", saved}}));
  auto store = start_store();
  auto window = open_window<ShownLateWindow>(*store);
  window->raise(moved(200, 150));
  window->raise(resized(1000, 700));
  window->maximized = true;
  window->raise(moved(0, 0));
  EXPECT_EQ(store->records().at("main"), saved);
}

// prev_x shows whether a move was recorded: recording the show's answer would have copied 320 into
// it, but it is still 0. The user's 300,200 then becomes x and y, and the maximised frame's move
// to 0,0 pushes it into prev, the place to return to. answer is never called, so all this happens
// before the window settles.
TEST_F(WindowStateStoreTest, AMoveRightAfterTheFirstShowIsRecordedAndThenMaximising) {
  // No record: the window is shown where the shell made it (320,130), and the user moves it
  // and maximises it before the window system has reported the show.
  auto store = start_store();
  auto window = open_window<LateWindow>(*store);
  window->raise(moved(320, 130));  // the show's answer
  window->raise(resized(1280, 820));
  EXPECT_EQ(store->records().at("main").prev_x, 0) << "the show's answer was recorded";
  window->raise(moved(300, 200));
  window->maximized = true;
  window->raise(moved(0, 0));
  window->raise(kCloseRequested);
  app_.remove_window("main");
  store->exit(app_);
  const WindowState now = saved_file().at("main");
  EXPECT_TRUE(now.maximized);
  EXPECT_EQ((Position{now.prev_x, now.prev_y}), (Position{300, 200}));
}

// Both windows get the same move to 320,130, the place they already have. For the unsettled one it
// is an answer and prev_x stays 0; for the settled one it is recorded, which copies the old 320
// into prev_x.
TEST_F(WindowStateStoreTest, AWatchedWindowKeepsOnlyItselfWatchedAndTheWatchGoesWithIt) {
  auto store = start_store();
  auto late = open_window<LateWindow>(*store, "late");
  auto other = open_window<LateWindow>(*store, "other");
  other->answer({});
  late->raise(moved(320, 130));
  other->raise(moved(320, 130));
  EXPECT_EQ(store->records().at("late").prev_x, 0) << "an answer to the restore";
  EXPECT_EQ(store->records().at("other").prev_x, 320) << "settled: a move of the user's";
  late.reset();  // the window goes with its settle notice unsent: the watch goes with it
  // The test's own pointer was dropped above and the application's entry goes here, without the
  // callback in the waiting list having been called.
  app_.remove_window("late");
  EXPECT_FALSE(store->restore_guard().held("late"));
}

// The value returned by window_created tells who shows the window. ByService means that the store
// has decided, even if it leaves the window hidden, so visible must equal the record for both
// values. In the other cases the showing falls to the shell, or a window created hidden would stay
// so, also after a failed restore.
TEST_F(WindowStateStoreTest, TheRestoreDecidesTheShowingUnlessItCouldNot) {
  struct Case {
    const char* name;
    WindowStateSettings settings;
    std::map<std::string, std::string> failures;
    shell::WindowShowing expected;
  };
  WindowStateSettings excluded;
  excluded.excluded_labels = {"main"};
  WindowStateSettings skipped;
  skipped.skip_initial_restore = {"main"};
  WindowStateSettings without_visible;
  // Takes one bit out of the full set, so that the store has no say over visibility and the shell
  // must show the window.
  without_visible.flags = *WindowStateFlags::from_bits(WindowStateFlags::kAllBits &
                                                       ~std::uint32_t{WindowStateFlags::kVisible});
  const Case cases[] = {
      {"restored", {}, {}, shell::WindowShowing::ByService},
      {"excluded", excluded, {}, shell::WindowShowing::ByShell},
      {"skipped", skipped, {}, shell::WindowShowing::ByShell},
      {"visibility not kept", without_visible, {}, shell::WindowShowing::ByShell},
      {"restore failed", {}, {{"available_monitors", "gone"}}, shell::WindowShowing::ByShell},
  };
  for (const auto& c : cases) {
    for (const bool visible : {true, false}) {
      const WindowState saved{1000, 700, 100, 50, 0, 0, true, visible, true, false};
      // The file is written anew and a new store loads it in each round, so that no round depends
      // on the records of the one before.
      testing::write_text(file(), format_state_file({{"main", saved}}));
      auto store = start_store(c.settings);
      auto window = std::make_shared<FakeWindow>("main");
      window->visible = false;
      window->failures = c.failures;
      app_.add_window(window);
      EXPECT_EQ(store->window_created(app_, window), c.expected) << c.name;
      if (c.expected == shell::WindowShowing::ByService) {
        EXPECT_EQ(window->visible, visible) << c.name;
        EXPECT_TRUE(window->maximized) << c.name;
      }
      app_.remove_window("main");
    }
  }
}

// One record runs through the whole test, and each step starts from what the last one left: x goes
// from 320 to -8 with the maximised frame, stays -8 while minimised, and becomes 50 once the
// queries fail.
TEST_F(WindowStateStoreTest, TrackingRules) {
  auto store = start_store();
  auto window = open_window(*store);
  // Fetches a copy at each use, since the events in between change the record.
  auto record = [&] { return store->records().at("main"); };

  window->maximized = true;
  window->raise(resized(1920, 1017));
  EXPECT_EQ(record().width, 1280u) << "a maximised size is not the size to come back to";
  window->raise(moved(-8, -8));
  EXPECT_EQ(record().x, -8) << "moves of a maximised window are recorded";
  EXPECT_EQ(record().prev_x, 320);
  window->maximized = false;

  window->minimized = true;
  window->raise(moved(-32000, -32000));
  window->raise(resized(0, 0));
  EXPECT_EQ(record().x, -8);
  EXPECT_EQ(record().width, 1280u);
  window->minimized = false;

  // A query that fails counts as "no".
  window->failures = {{"is_maximized", "gone"}, {"is_minimized", "gone"}};
  window->raise(moved(50, 60));
  window->raise(resized(900, 600));
  EXPECT_EQ(record().x, 50);
  EXPECT_EQ(record().width, 900u);

  // Other events change nothing; a close request with a failing query keeps what it read.
  const WindowState now = record();
  // The sevens would turn up in the record if these kinds were handled as a move or a resize.
  window->raise({WindowEventKind::Focused, {7, 7}, {7, 7}});
  window->raise({WindowEventKind::Destroyed, {7, 7}, {7, 7}});
  window->raise(kCloseRequested);
  EXPECT_EQ(record(), now);
}

// With kSize alone the place is 0,0 in the record from creation on, although the window stands at
// 320,130, and the move to 50,60 does not change that.
TEST_F(WindowStateStoreTest, TrackingFollowsTheStoreFlags) {
  WindowStateSettings settings;
  settings.flags = *WindowStateFlags::from_bits(WindowStateFlags::kSize);
  auto store = start_store(settings);
  auto window = open_window(*store);
  window->raise(moved(50, 60));
  window->raise(resized(900, 600));
  EXPECT_EQ(store->records().at("main"),
            (WindowState{900, 600, 0, 0, 0, 0, false, true, true, false}));
}

// An excluded label is left alone altogether, with no calls on its window and no record. A skipped
// label misses the restore at creation, and with it the show, but its moves still reach the
// record.
TEST_F(WindowStateStoreTest, ExcludedAndSkippedLabels) {
  WindowStateSettings settings;
  settings.excluded_labels = {"splash"};
  settings.skip_initial_restore = {"main"};
  testing::write_text(file(), R"({"main":[1000,700,100,50,0,0,false,true,true,false]})");
  auto store = start_store(settings);

  auto splash = open_window(*store, "splash");
  splash->raise(moved(1, 1));
  EXPECT_TRUE(splash->calls.empty());
  EXPECT_FALSE(store->records().contains("splash"));

  auto main = open_window(*store);
  EXPECT_TRUE(main->calls.empty()) << "not restored";
  main->raise(moved(1, 2));
  EXPECT_EQ(store->records().at("main").x, 1) << "but tracked";
}

// Size, place, fullscreen and decorations are changed with no event raised, so what reaches the
// file must come from the save itself. Flag 1 takes over 1111 x 777; the rest of main stays as
// loaded, and other, which has no open window, is written back unchanged.
TEST_F(WindowStateStoreTest, SaveWithFlag1RefreshesOnlySizesAndWritesTheWholeMap) {
  testing::write_text(file(), R"({"main":[1000,700,100,50,1,2,false,true,true,false],)"
                              R"("other":[640,480,10,20,3,4,true,false,false,true]})");
  auto store = start_store();
  auto window = open_window(*store);
  window->inner = {1111, 777};
  window->position = {900, 900};
  window->fullscreen = true;
  window->decorated = false;
  const json::Document payload{json::Json{{"flags", 1}}, {}};
  auto answer = store->invoke(app_, app_.invocation("window-state", "save_window_state", payload));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(saved_file(),
            (WindowStateMap{{"main", {1111, 777, 100, 50, 1, 2, false, true, true, false}},
                            {"other", {640, 480, 10, 20, 3, 4, true, false, false, true}}}));
}

TEST_F(WindowStateStoreTest, Commands) {
  testing::write_text(file(), R"({"main":[1000,700,100,50,0,0,false,true,true,false]})");
  auto store = start_store();
  auto window = open_window(*store);
  EXPECT_TRUE(store->has_command("save_window_state"));
  EXPECT_TRUE(store->has_command("restore_state"));
  EXPECT_TRUE(store->has_command("filename"));
  EXPECT_FALSE(store->has_command("load"));

  struct Case {
    const char* command;
    json::Json payload;
    const char* answer;  // dumped JSON, or the rejection text
    bool ok;
  };
  // 63 has the six lowest bits set and is accepted; 64 is the next bit and is refused. -1 already
  // fails while the argument is read. When both label and flags are wrong, the flags are reported,
  // so they are checked first. A null for flags is accepted like a missing one.
  const Case cases[] = {
      {"filename", json::Json::object(), R"(".window-state.json")", true},
      {"save_window_state", json::Json::object(), "null", true},
      {"save_window_state", {{"flags", nullptr}}, "null", true},
      {"save_window_state", {{"flags", 63}}, "null", true},
      {"save_window_state", {{"flags", 64}}, "Invalid state flags bits: 64", false},
      {"save_window_state",
       {{"flags", -1}},
       "invalid args `flags` for command `save_window_state`: invalid value for `flags`: -1 is out "
       "of range for an unsigned 32-bit integer",
       false},
      {"restore_state", {{"label", "main"}}, "null", true},
      {"restore_state", {{"label", "main"}, {"flags", 0}}, "null", true},
      {"restore_state", {{"label", "nope"}}, "Couldn't find window with label: nope", false},
      {"restore_state", {{"label", "nope"}, {"flags", 64}}, "Invalid state flags bits: 64", false},
      {"restore_state", json::Json::object(),
       "invalid args `label` for command `restore_state`: missing field `label`", false},
  };
  for (const auto& c : cases) {
    const json::Document payload{c.payload, {}};
    auto answer = store->invoke(app_, app_.invocation("window-state", c.command, payload));
    const std::string label = std::string(c.command) + " " + json::dump(c.payload);
    // Has to stop the test on a mismatch, because the next line reads either the value or the
    // error according to c.ok.
    ASSERT_EQ(answer.ok(), c.ok) << label;
    EXPECT_EQ(c.ok ? json::dump(*answer) : answer.error().message, c.answer) << label;
  }
}

// failures maps the name of a window operation to the error text it gives, and that text must
// reach the caller of the command unchanged.
TEST_F(WindowStateStoreTest, FailuresReachTheCommandAndWriteNothing) {
  testing::write_text(file(), R"({"main":[1000,700,100,50,0,0,false,true,true,false]})");
  auto store = start_store();
  auto window = open_window(*store);
  const json::Document none{json::Json::object(), {}};
  const json::Document main_label{json::Json{{"label", "main"}}, {}};

  // A failing window query ends the save before the file is written.
  window->failures = {{"is_visible", "window is gone"}};
  auto save = store->invoke(app_, app_.invocation("window-state", "save_window_state", none));
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().message, "window is gone");
  EXPECT_EQ(testing::read_text(file()), R"({"main":[1000,700,100,50,0,0,false,true,true,false]})");

  // The first failing window call ends a restore.
  window->failures = {{"set_inner_size", "cannot resize"}};
  // Drops the calls made when the window was opened, so that the list below holds those of this
  // restore alone.
  window->calls.clear();
  auto restore = store->invoke(app_, app_.invocation("window-state", "restore_state", main_label));
  ASSERT_FALSE(restore);
  EXPECT_EQ(restore.error().message, "cannot resize");
  // The failing call is in the list itself; set_fullscreen, show and set_focus, which would have
  // followed, are not.
  EXPECT_EQ(window->calls, (Calls{"set_decorations", "set_outer_position", "set_inner_size"}));

  // A configuration folder that cannot be created, or resolved.
  window->failures.clear();
  const auto blocked = folder_.path() / "blocked";
  testing::write_text(blocked, "a file where the folder should be");
  // blocked is a plain file, so no folder can be made below it. The failures had to be cleared
  // first, because a failing query would end this save before it came to the folder.
  WindowStateStore in_file([&]() -> Result<std::filesystem::path> { return blocked / "app"; });
  auto write = in_file.save(app_, WindowStateFlags::all());
  ASSERT_FALSE(write);
  EXPECT_NE(write.error().message.find("cannot create"), std::string::npos)
      << write.error().message;
  WindowStateStore unresolved([]() -> Result<std::filesystem::path> {
    return make_error("no roaming application-data folder");
  });
  // load gives the test no result to check, so its failure shows as an empty set of records; save
  // does pass the folder's error on.
  unresolved.load();
  EXPECT_TRUE(unresolved.records().empty());
  EXPECT_EQ(unresolved.save(app_, WindowStateFlags::all()).error().message,
            "no roaming application-data folder");
  unresolved.exit(app_);  // dropped silently
}

// A window whose every query is answered on "its own thread", which first delivers a pending
// move to the handlers, the way a shell marshals calls from the worker pool.
class MarshallingWindow : public FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  // Returns only after the move handlers on the other thread have finished. A store that held a
  // lock during this query and needed the same lock in its handler would never get past the join.
  // The move handler in turn must not ask is_maximized, or each call would start another thread
  // without end.
  Result<bool> is_maximized() const override {
    std::thread window_thread([this] {
      // The query is const but delivering the move changes the window; the cast is allowed because
      // open_window creates an object that is not const.
      auto& self = const_cast<MarshallingWindow&>(*this);
      self.position = {5, 6};
      self.raise(moved(5, 6));
    });
    window_thread.join();
    return FakeWindow::is_maximized();
  }
};

TEST_F(WindowStateStoreTest, SaveFromTheWorkerPoolDoesNotBlockTheWindowThread) {
  auto store = start_store();
  auto window = open_window<MarshallingWindow>(*store);
  const json::Document none{json::Json::object(), {}};
  auto call = app_.invocation("window-state", "save_window_state", none);
  // The command runs on a thread of its own, as on a worker, which leaves this thread free to
  // notice that it does not finish.
  auto done = std::async(std::launch::async, [&] { return store->invoke(app_, call); });
  // A deadlock has to end the process: leaving the test would run the future's destructor, which
  // waits for the task and so would hang as well.
  if (done.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fputs("save_window_state deadlocked against the window thread\n", stderr);
    std::abort();
  }
  EXPECT_TRUE(done.get());
  // 5,6 comes from the move delivered in the middle of the save. 320,130 in prev shows that the
  // move went through tracking, which shifts the old place there, and was not skipped because a
  // save was running.
  const WindowState saved = saved_file().at("main");
  EXPECT_EQ((Position{saved.x, saved.y}), (Position{5, 6}));
  EXPECT_EQ((Position{saved.prev_x, saved.prev_y}), (Position{320, 130}))
      << "the move was recorded";
}

}  // namespace
}  // namespace brevanto::window_state
