/*
 * Checks what the running instance does with a hand-over, using fakes and no second process. The
 * SecondLaunchHandler tests call the default handler directly and read the ordered call log of the
 * fake windows. The HandlerRecord tests start one step earlier, with raw payload bytes, and look
 * at what reaches the callback after decoding. The last test only asks an unstarted guard for its
 * name and commands.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"
#include "src/single_instance/guard.h"
#include "src/single_instance/second_launch.h"

namespace brevanto::single_instance {
namespace {

using namespace std::string_literals;
using shell::testing::FakeApplication;
using shell::testing::FakeWindow;

TEST(SecondLaunchHandler, RestoresShowsAndFocusesTheMainWindow) {
  FakeApplication app;
  auto main = std::make_shared<FakeWindow>("main");
  main->minimized = true;
  main->visible = false;
  auto other = std::make_shared<FakeWindow>("other");
  app.add_window(main);
  app.add_window(other);

  SecondLaunchHandler{}(app, {"shell.exe", "--open"}, "C:\\Work");

  EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}));
  EXPECT_FALSE(main->minimized);
  EXPECT_TRUE(main->visible);
  EXPECT_TRUE(main->focused);
  EXPECT_TRUE(other->calls.empty());
}

TEST(SecondLaunchHandler, AFailingStepDoesNotStopTheNext) {
  const char* kSteps[] = {"unminimize", "show", "set_focus"};
  for (const char* failing : kSteps) {
    FakeApplication app;
    auto main = std::make_shared<FakeWindow>("main");
    // The fake still logs the step it fails, so the expected list is the same three calls
    // whichever step is broken.
    main->failures[failing] = "window is gone";
    app.add_window(main);
    SecondLaunchHandler{}(app, {}, "");
    EXPECT_EQ(main->calls, (std::vector<std::string>{"unminimize", "show", "set_focus"}))
        << failing;
  }
}

TEST(SecondLaunchHandler, GivesTheLaunchsActivationTokenBeforeFocusing) {
  FakeApplication app;
  auto main = std::make_shared<FakeWindow>("main");
  app.add_window(main);
  // The token has to reach the window before set_focus, which is the call that needs it. The tests
  // that pass no token expect no set_activation_token call at all.
  SecondLaunchHandler{}(app, {"brevanto"}, "/home/u", "launcher-1_TIME1234");
  EXPECT_EQ(main->calls,
            (std::vector<std::string>{"unminimize", "show", "set_activation_token", "set_focus"}));
  EXPECT_EQ(main->activation_token, "launcher-1_TIME1234");
}

TEST(SecondLaunchHandler, DoesNothingWithoutAMainWindow) {
  FakeApplication app;
  // The handler goes by the label "main"; another window is not used in its place.
  auto other = std::make_shared<FakeWindow>("settings");
  app.add_window(other);
  SecondLaunchHandler{}(app, {"shell.exe"}, "/");
  EXPECT_TRUE(other->calls.empty());
}

// Keeps copies of the strings, since the callback gets them by reference, and the application's
// address to check that it is the same object.
struct Received {
  std::vector<std::string> arguments;
  std::string working_directory;
  shell::Application* app = nullptr;
  std::string token;
};

TEST(HandlerRecord, DeliversDecodedMessagesAndIgnoresOtherKinds) {
  FakeApplication app;
  std::vector<Received> received;
  HandlerRecord record(app, [&](shell::Application& a, const std::vector<std::string>& args,
                                const std::string& cwd, const std::string& token) {
    received.push_back({args, cwd, &a, token});
  });

  // In kind 1543 NUL is the separator, so "a|b" stays one argument and the final NUL is followed
  // by an empty second one. In kind 1542 "|" separates and NUL ends the text, so "d" is lost.
  const std::string current = "C:\\x\0a|b\0"s;
  const std::string older = "C:\\y|c\0d"s;
  record.deliver(1543, current.data(), current.size(), "token-1");
  record.deliver(7, current.data(), current.size());
  record.deliver(1542, older.data(), older.size());
  // A null pointer with length 0 is still a message: it arrives with an empty directory and no
  // arguments. Only kind 7 is dropped, hence three deliveries out of four.
  record.deliver(1543, nullptr, 0);

  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[0].working_directory, "C:\\x");
  EXPECT_EQ(received[0].arguments, (std::vector<std::string>{"a|b", ""}));
  EXPECT_EQ(received[0].app, &app);
  EXPECT_EQ(received[0].token, "token-1");
  EXPECT_EQ(received[1].token, "");
  EXPECT_EQ(received[1].working_directory, "C:\\y");
  EXPECT_EQ(received[1].arguments, (std::vector<std::string>{"c"}));
  EXPECT_EQ(received[2].working_directory, "");
  EXPECT_TRUE(received[2].arguments.empty());
}

TEST(HandlerRecord, ACallbackThatThrowsIsContained) {
  FakeApplication app;
  HandlerRecord record(app,
                       [](shell::Application&, const std::vector<std::string>&, const std::string&,
                          const std::string&) { throw std::runtime_error("boom"); });
  const std::string payload = "C:\\x";
  record.deliver(1543, payload.data(), payload.size());  // must not terminate
}

TEST(SingleInstanceGuard, IsTheSingleInstanceServiceWithNoCommands) {
  SingleInstanceGuard guard([](const shell::Application&) { return "com.brevanto.test"s; });
  EXPECT_EQ(guard.name(), "single-instance");
  EXPECT_FALSE(guard.has_command("ping"));
  EXPECT_FALSE(guard.has_command(""));
}

}  // namespace
}  // namespace brevanto::single_instance
