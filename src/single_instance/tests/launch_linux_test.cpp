// Linux-only process tests: many launches at once, and the folders the guard uses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "src/base/json.h"
#include "src/single_instance/hand_over.h"
#include "src/single_instance/tests/child_process.h"

namespace brevanto::single_instance::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An upper limit, not a delay: read_line and wait return as soon as they have a result, so it is
// used up only when something goes wrong.
constexpr auto kPatience = 15s;

// Leaves the child's output unread. An empty argument is left out, so the child's own list is the
// probe path, the identifier and, if given, the argument at index 2.
std::unique_ptr<ChildProcess> spawn(const GuardSandbox& sandbox, const std::string& argument,
                                    const std::string& working_directory) {
  std::vector<std::string> arguments{probe_path(), sandbox.identifier()};
  if (!argument.empty()) arguments.push_back(argument);
  return std::make_unique<ChildProcess>(arguments, working_directory);
}

// Also consumes the "starting" line, so the caller's next read_line gives the guard's outcome.
std::unique_ptr<ChildProcess> launch(const GuardSandbox& sandbox, const std::string& argument,
                                     const std::string& working_directory) {
  auto child = spawn(sandbox, argument, working_directory);
  EXPECT_EQ(child->read_line(kPatience), "starting");
  return child;
}

// Starts all launches without waiting in between, then polls them in turn until each has either
// ended or become a first instance. The first instance's remaining output must then name every
// other launch.
TEST(GuardProcesses, TwentyLaunchesAtOnceMakeExactlyOneFirstInstance) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  constexpr int kLaunches = 20;
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kLaunches; ++i) {
    children.push_back(spawn(sandbox, "launch-" + std::to_string(i), home));
  }

  // Each launch's time runs from its guard's start ("starting") to the guard's call to end the
  // process ("second"), so that slow process start and teardown on a busy machine (or under
  // the sanitizers) do not count against the guard.
  std::vector<std::optional<Clock::time_point>> starting(kLaunches);
  std::vector<std::optional<Clock::duration>> took(kLaunches);
  std::vector<std::optional<int>> status(kLaunches);
  std::vector<int> first_instances;
  int ended = 0;
  const auto give_up = Clock::now() + 60s;
  // With one first instance the loop stops at 19 ended + 1 first = 20. Two first instances would
  // stop it as well, at 18 + 2, and the count is checked afterwards.
  while (ended + first_instances.size() < kLaunches && Clock::now() < give_up) {
    for (int i = 0; i < kLaunches; ++i) {
      // A first instance is not read again here: its next lines are the hand-overs, which this
      // loop would swallow.
      if (status[i] || std::count(first_instances.begin(), first_instances.end(), i)) continue;
      if (const auto line = children[i]->read_line(0ms)) {
        if (*line == "starting") starting[i] = Clock::now();
        if (*line == "second" && starting[i]) took[i] = Clock::now() - *starting[i];
        if (*line == "first") first_instances.push_back(i);
      }
      // The exit is asked for only after "second" was read, so a launch with a status also has a
      // time. The assignment stores the status, and the check above then keeps the launch from
      // being counted twice.
      if (took[i] && (status[i] = children[i]->wait(0ms))) ++ended;
    }
    std::this_thread::sleep_for(1ms);
  }

  // Sets, because the hand-overs may arrive in any order.
  std::set<std::string> expected;
  for (int i = 0; i < kLaunches; ++i) {
    if (std::count(first_instances.begin(), first_instances.end(), i)) continue;
    ASSERT_TRUE(status[i]) << "launch " << i << " has not ended";
    EXPECT_EQ(*status[i], 0) << "launch " << i;
    EXPECT_LT(*took[i], 2s) << "launch " << i;
    expected.insert("launch-" + std::to_string(i));
  }
  ASSERT_EQ(first_instances.size(), 1u);
  auto& first = *children[first_instances[0]];

  std::set<std::string> received;
  // Exactly 19 lines are read, so a hand-over delivered twice would leave the received set one
  // name short of the expected one.
  for (int i = 0; i < kLaunches - 1; ++i) {
    const auto line = first.read_line(kPatience);
    ASSERT_TRUE(line) << "hand-over " << i << " did not arrive";
    const auto message = json::parse_unique(*line);
    ASSERT_TRUE(message) << *line;
    EXPECT_EQ((*message)["cwd"], home);
    ASSERT_EQ((*message)["args"].size(), 3u) << *line;
    received.insert((*message)["args"][2].get<std::string>());
  }
  EXPECT_EQ(received, expected);
}

mode_t mode_of(const std::string& path) {
  // lstat looks at the entry itself, so a symbolic link would not pass for the file it points to.
  // The result holds the file type as well as the permission bits, hence the masks in the callers.
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info.st_mode;
}

TEST(GuardProcesses, LockAndSocketAreTheUsersAlone) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  const GuardNames names = guard_names(sandbox.identifier());
  // Read after the sandbox is made, since its constructor sets the variable.
  const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
  auto first = launch(sandbox, "", home);
  ASSERT_EQ(first->read_line(kPatience), "first");
  EXPECT_EQ(mode_of(runtime + "/" + names.lock) & 0777, 0600u);
  const mode_t socket_mode = mode_of(runtime + "/" + names.window_title);
  EXPECT_TRUE(S_ISSOCK(socket_mode));
  EXPECT_EQ(socket_mode & 0777, 0600u);

  // Once the first instance has ended normally its socket is gone; the lock file stays.
  auto quit = launch(sandbox, "--probe-quit", home);
  // The quitting launch is itself a second one: it hands its argument over and ends with 0, and
  // the first instance ends in response.
  EXPECT_EQ(quit->wait(kPatience), 0);
  EXPECT_EQ(first->wait(kPatience), 0);
  EXPECT_FALSE(std::filesystem::exists(runtime + "/" + names.window_title));
}

TEST(GuardProcesses, WithoutRuntimeFolderAPrivateFolderUnderTmpServes) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  ::unsetenv("XDG_RUNTIME_DIR");
  // The user id is part of the name: for user 1000 and identifier com.brevanto.test.a1B2c3 the
  // folder is /tmp/com.brevanto.test.a1B2c3-1000.
  const std::string folder = "/tmp/" + sandbox.identifier() + "-" + std::to_string(::geteuid());
  // This folder lies outside the sandbox's root, so the sandbox does not remove it. Declared
  // before the children, the cleanup runs after their destructors have ended them.
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folder};

  auto first = launch(sandbox, "", home);
  ASSERT_EQ(first->read_line(kPatience), "first");
  EXPECT_EQ(mode_of(folder) & 0777, 0700u);
  auto second = launch(sandbox, "hello", home);
  EXPECT_EQ(second->wait(kPatience), 0);
  const auto line = first->read_line(kPatience);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"hello\""), std::string::npos) << *line;
}

TEST(GuardProcesses, AFolderUnderTmpThatOthersCouldChangeIsNotUsed) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  ::unsetenv("XDG_RUNTIME_DIR");
  const std::string folder = "/tmp/" + sandbox.identifier() + "-" + std::to_string(::geteuid());
  struct Cleanup {
    std::string path;
    ~Cleanup() { std::filesystem::remove_all(path); }
  } cleanup{folder};
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  // The umask can take bits away from mkdir's mode but not from chmod's, so the folder is certain
  // to be open to others.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);

  // Unguarded rather than guarded through a folder that another user can tamper with.
  auto one = launch(sandbox, "", home);
  auto two = launch(sandbox, "", home);
  // Both report "first" because neither can see the other without a shared folder; the empty
  // folder below shows that no lock or socket was put there.
  EXPECT_EQ(one->read_line(kPatience), "first");
  EXPECT_EQ(two->read_line(kPatience), "first");
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// A runtime folder so deep that the socket's path does not fit a socket address.
TEST(GuardProcesses, ADeepRuntimeFolderStillHandsOver) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  // The two names and their slash take 121 characters, and the sandbox's root with its slash
  // another 32. That is 153 before the socket's name, against the 108 bytes of a Linux socket
  // address. Each name alone stays well within the file system's limit.
  const std::string deep = sandbox.make_folder(std::string(60, 'd') + "/" + std::string(60, 'e'));
  ::setenv("XDG_RUNTIME_DIR", deep.c_str(), 1);
  auto first = launch(sandbox, "", home);
  ASSERT_EQ(first->read_line(kPatience), "first");
  auto second = launch(sandbox, "deep", home);
  EXPECT_EQ(second->wait(kPatience), 0);
  const auto line = first->read_line(kPatience);
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("\"deep\""), std::string::npos) << *line;
}

// The desktop's activation token of a second launch reaches the first instance beside the
// hand-over, whose payload stays as on Windows: XDG activation first, else the X11 startup id.
TEST(GuardProcesses, SecondLaunchForwardsItsActivationToken) {
  struct Case {
    const char* xdg_activation_token;
    const char* desktop_startup_id;
    const char* expected;  // none: the hand-over comes without a token
  };
  // The third row sets both variables to empty strings, which must count as having no token, just
  // like the unset variables in the last row.
  constexpr Case kCases[] = {
      {"wayland-token-1", "x11-id_TIME42", "wayland-token-1"},
      {nullptr, "x11-id_TIME42", "x11-id_TIME42"},
      {"", "", nullptr},
      {nullptr, nullptr, nullptr},
  };
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  ::unsetenv("XDG_ACTIVATION_TOKEN");
  ::unsetenv("DESKTOP_STARTUP_ID");
  // One first instance serves all the cases, so each case has to read its own hand-over line
  // before the next begins. The variables are cleared first so that no token from the test
  // runner's session is inherited.
  auto first = launch(sandbox, "", home);
  ASSERT_EQ(first->read_line(kPatience), "first");
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.expected ? c.expected : "no token");
    // A null value removes the variable while "" sets it to empty, so the two cases stay distinct
    // for the child.
    const auto set = [](const char* name, const char* value) {
      if (value) {
        ::setenv(name, value, 1);
      } else {
        ::unsetenv(name);
      }
    };
    set("XDG_ACTIVATION_TOKEN", c.xdg_activation_token);
    set("DESKTOP_STARTUP_ID", c.desktop_startup_id);
    // The child gets its copy of the environment when it is spawned, so the variables can be
    // cleared right after.
    auto second = launch(sandbox, "with-token", home);
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    EXPECT_EQ(second->wait(kPatience), 0);
    const auto line = first->read_line(kPatience);
    ASSERT_TRUE(line);
    const auto message = json::parse_unique(*line);
    ASSERT_TRUE(message) << *line;
    EXPECT_EQ((*message)["cwd"], home);
    EXPECT_EQ((*message)["args"].back(), "with-token");
    if (c.expected) {
      EXPECT_EQ((*message).value("token", ""), c.expected);
    } else {
      // The key itself must be absent; an empty token would not do.
      EXPECT_FALSE(message->contains("token")) << *line;
    }
  }
}

}  // namespace
}  // namespace brevanto::single_instance::testing
