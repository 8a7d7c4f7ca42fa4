// Real processes of the probe program: the guard between two launches, end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/shell/testing/fake_application.h"
#include "src/single_instance/guard.h"
#include "src/single_instance/tests/child_process.h"

namespace brevanto::single_instance::testing {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// Waits that only a broken guard exhausts.
constexpr auto kPatience = 15s;

// Starts the probe with the sandbox's identifier, so children of one sandbox compete for the same
// lock, and consumes the "starting" line, so the caller's next read_line gets the role. The
// EXPECTs here only record a failure; the child is returned all the same, and the test goes on.
std::unique_ptr<ChildProcess> launch(const GuardSandbox& sandbox,
                                     const std::vector<std::string>& extra,
                                     const std::string& working_directory) {
  std::vector<std::string> arguments{probe_path(), sandbox.identifier()};
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  auto child = std::make_unique<ChildProcess>(arguments, working_directory);
  EXPECT_TRUE(child->started());
  EXPECT_EQ(child->read_line(kPatience), "starting");
  return child;
}

// Never fails by itself: a missing line becomes the string "no line" and unparsable text becomes a
// string holding that text, so the caller's EXPECT_EQ fails and shows what really came.
json::Json parse_line(const std::optional<std::string>& line) {
  if (!line) return json::Json("no line");
  auto parsed = json::parse_unique(*line);
  return parsed ? *parsed : json::Json(*line);
}

// Matches a hand-over without an activation token; the probe adds a "token" field when it gets
// one, and the comparison would then fail.
json::Json hand_over_line(const std::string& cwd, const std::vector<std::string>& args) {
  return json::Json{{"cwd", cwd}, {"args", args}};
}

TEST(GuardProcesses, SecondLaunchHandsOverItsDirectoryAndArgumentsAndExitsZero) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("first");
  const std::string there = sandbox.make_folder("launch dir \xC3\xA9 x");
  auto first = launch(sandbox, {}, home);
  ASSERT_EQ(first->read_line(kPatience), "first");

  // Each value is one that quoting or a separator could damage: a "|" inside an argument, an empty
  // argument, non-ASCII text with quotes, and a trailing backslash.
  const std::vector<std::string> extra{"--open", "a|b", "", "\xC3\xBC \"q\"", "x\\"};
  auto second = launch(sandbox, extra, there);
  EXPECT_EQ(second->read_line(kPatience), "second");
  EXPECT_EQ(second->wait(kPatience), 0);

  // The hand-over carries the whole argument list, program path included, so 2 + 5 = 7 entries are
  // expected.
  std::vector<std::string> expected{probe_path(), sandbox.identifier()};
  expected.insert(expected.end(), extra.begin(), extra.end());
  EXPECT_EQ(parse_line(first->read_line(kPatience)), hand_over_line(there, expected));
  EXPECT_FALSE(first->wait(0ms).has_value());  // still running, still first
}

TEST(GuardProcesses, OtherKindsAreAnsweredAndChangeNothing) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("first");
  auto first = launch(sandbox, {}, home);
  ASSERT_EQ(first->read_line(kPatience), "first");

  // The s suffix keeps the bytes after the embedded NUL, which a plain C string would lose. Kinds
  // 7 and 1541 get the answer 1 like a real hand-over, yet print nothing.
  EXPECT_EQ(send_raw(sandbox.identifier(), 7, "C:\\x\0a"s), 1u);
  EXPECT_EQ(send_raw(sandbox.identifier(), 1541, "C:\\x|a"s), 1u);
  // This kind separates fields with "|" and ends at the NUL: "C:\y" is the directory, "b" and the
  // empty text after the last "|" are the arguments, and "junk" is dropped.
  EXPECT_EQ(send_raw(sandbox.identifier(), 1542, "C:\\y|b|\0junk"s), 1u);
  // The first line printed is the older kind's: the others left no trace.
  EXPECT_EQ(parse_line(first->read_line(kPatience)), hand_over_line("C:\\y", {"b", ""}));

  auto quit = launch(sandbox, {"--probe-quit"}, home);
  EXPECT_EQ(quit->wait(kPatience), 0);
  // The quitting launch is itself a hand-over, so its JSON line comes before "released" and has to
  // be read first.
  EXPECT_EQ(parse_line(first->read_line(kPatience)),
            hand_over_line(home, {probe_path(), sandbox.identifier(), "--probe-quit"}));
  EXPECT_EQ(first->read_line(kPatience), "released");
  EXPECT_EQ(first->wait(kPatience), 0);
}

TEST(GuardProcesses, NextLaunchBecomesFirstOnceTheFirstHasEnded) {
  // Killed is the harder case: the process gets no chance to clean up, so the lock must not
  // outlive it.
  enum class End { Normally, Killed };
  for (const End end : {End::Normally, End::Killed}) {
    SCOPED_TRACE(end == End::Normally ? "ended normally" : "killed");
    GuardSandbox sandbox;
    const std::string home = sandbox.make_folder("home");
    auto first = launch(sandbox, {}, home);
    ASSERT_EQ(first->read_line(kPatience), "first");
    if (end == End::Normally) {
      auto quit = launch(sandbox, {"--probe-quit"}, home);
      EXPECT_EQ(quit->wait(kPatience), 0);
      // The quitting launch can end while the first is still leaving its loop. Without this wait
      // the next launch could still find the old instance.
      EXPECT_EQ(first->wait(kPatience), 0);
    } else {
      first->kill();
      EXPECT_TRUE(first->wait(kPatience).has_value());
    }

    auto next = launch(sandbox, {}, home);
    ASSERT_EQ(next->read_line(kPatience), "first");
    // Printing "first" shows only that the lock was won; this launch shows that the new instance
    // also receives hand-overs.
    auto after = launch(sandbox, {"again"}, home);
    EXPECT_EQ(after->wait(kPatience), 0);
    EXPECT_EQ(parse_line(next->read_line(kPatience)),
              hand_over_line(home, {probe_path(), sandbox.identifier(), "again"}));
  }
}

TEST(GuardProcesses, InProcessGuardEndsThroughTheExitWhileAnotherRuns) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  auto first = launch(sandbox, {}, home);
  ASSERT_EQ(first->read_line(kPatience), "first");

  shell::testing::FakeApplication app;
  std::vector<int> exits;
  // The exit callback records the status instead of ending the process, so start returns and the
  // test can go on. It returns ok although this guard lost to the child.
  SingleInstanceGuard guard([&](const shell::Application&) { return sandbox.identifier(); },
                            SecondLaunchHandler{}, [&](int status) { exits.push_back(status); });
  EXPECT_TRUE(guard.start(app).ok());
  EXPECT_EQ(exits, std::vector<int>{0});
  EXPECT_TRUE(app.resources.empty());
  // This process's own arguments arrived.
  const auto line = parse_line(first->read_line(kPatience));
  // The arguments are those the test program was started with, which vary, so only their presence
  // is checked.
  ASSERT_TRUE(line.is_object()) << line;
  EXPECT_FALSE(line["args"].empty());
}

TEST(GuardProcesses, ReleasingTheHandlesLetsTheNextLaunchBeFirst) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  std::vector<int> exits;
  // The guard dies when this lambda returns, but what it acquired stays in app.resources. Clearing
  // that list, not destroying the guard, is what frees the identifier for the next launch.
  auto start_in_process = [&](shell::testing::FakeApplication& app) {
    SingleInstanceGuard guard([&](const shell::Application&) { return sandbox.identifier(); },
                              SecondLaunchHandler{}, [&](int status) { exits.push_back(status); });
    EXPECT_TRUE(guard.start(app).ok());
  };
  shell::testing::FakeApplication app;
  start_in_process(app);
  ASSERT_EQ(app.resources.size(), 1u);  // the handles, kept until exit
  app.resources.clear();

  auto next = launch(sandbox, {}, home);
  EXPECT_EQ(next->read_line(kPatience), "first");
  EXPECT_TRUE(exits.empty());
}

}  // namespace
}  // namespace brevanto::single_instance::testing
