// Many launches at once: however they race for the lock, one process becomes the instance and
// every other hands its arguments over to it and ends with status 0.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/single_instance/tests/child_process.h"

namespace brevanto::single_instance::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kPatience = 30s;
constexpr int kLaunches = 20;

TEST(GuardLoad, TwentySimultaneousLaunchesMakeOneInstance) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < kLaunches; ++i) {
    children.push_back(std::make_unique<ChildProcess>(
        std::vector<std::string>{probe_path(), sandbox.identifier(), "launch-" + std::to_string(i)},
        home));
    ASSERT_TRUE(children.back()->started());
  }

  int first = -1;
  for (int i = 0; i < kLaunches; ++i) {
    ASSERT_EQ(children[i]->read_line(kPatience), "starting") << "launch " << i;
    const auto role = children[i]->read_line(kPatience);
    ASSERT_TRUE(role == "first" || role == "second")
        << "launch " << i << ": " << role.value_or("-");
    if (role == "first") {
      EXPECT_EQ(first, -1) << "launches " << first << " and " << i << " both became the instance";
      first = i;
    } else {
      EXPECT_EQ(children[i]->wait(kPatience), 0) << "launch " << i;
    }
  }
  ASSERT_NE(first, -1) << "no launch became the instance";

  // Every other launch handed its arguments over, each exactly once.
  std::multiset<std::string> handed_over;
  for (int n = 0; n < kLaunches - 1; ++n) {
    const auto line = children[first]->read_line(kPatience);
    ASSERT_TRUE(line.has_value()) << "only " << n << " hand-overs arrived";
    auto parsed = json::parse_unique(*line);
    ASSERT_TRUE(parsed.ok()) << *line;
    const auto& args = (*parsed)["args"];
    ASSERT_EQ(args.size(), 3u) << *line;
    handed_over.insert(args[2].get<std::string>());
  }
  for (int i = 0; i < kLaunches; ++i) {
    if (i == first) continue;
    EXPECT_EQ(handed_over.count("launch-" + std::to_string(i)), 1u) << "launch " << i;
  }
  EXPECT_FALSE(children[first]->wait(0ms).has_value());  // still running, still the instance

  ChildProcess quit({probe_path(), sandbox.identifier(), "--probe-quit"}, home);
  EXPECT_EQ(quit.wait(kPatience), 0);
  EXPECT_EQ(children[first]->wait(kPatience), 0);
}

}  // namespace
}  // namespace brevanto::single_instance::testing
