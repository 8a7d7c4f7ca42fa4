// What may leave the window for the user's own programs: four schemes, the top-level document
// alone, and without a user action one address per quiet period.
#include "src/opener/hand_over.h"

#include <gtest/gtest.h>

#include <chrono>

namespace brevanto::opener {
namespace {

using namespace std::chrono_literals;

struct Case {
  const char* address;
  Requester requester;
  UserAction action;
  HandOver verdict;  // on a fresh gate
};

constexpr Case kCases[] = {
    // The four schemes, from the top-level document, with and without a user action.
    {"https://example.com/a?b#c", Requester::TopLevelDocument, UserAction::No, HandOver::Open},
    {"http://intranet.example/", Requester::TopLevelDocument, UserAction::Yes, HandOver::Open},
    {"mailto:ana@example.com?subject=Hi", Requester::TopLevelDocument, UserAction::No,
     HandOver::Open},
    {"tel:+1-555-0100", Requester::TopLevelDocument, UserAction::Yes, HandOver::Open},
    // Every other scheme is dropped, whoever asks and however.
    {"file:///etc/passwd", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"ssh://host.example/", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"ftp://files.example/pub/", Requester::TopLevelDocument, UserAction::Yes,
     HandOver::DropScheme},
    {"ms-settings:privacy", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"javascript:alert(1)", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"about:blank", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"data:text/html,hi", Requester::TopLevelDocument, UserAction::Yes, HandOver::DropScheme},
    {"local://localhost/index.html", Requester::TopLevelDocument, UserAction::Yes,
     HandOver::DropScheme},
    // A frame's navigations and new windows are its own business, even on a click.
    {"https://example.com/", Requester::Frame, UserAction::Yes, HandOver::DropFrame},
    {"mailto:ana@example.com", Requester::Frame, UserAction::No, HandOver::DropFrame},
    // A request the engine cannot place goes on the user's action only.
    {"https://example.com/", Requester::Unknown, UserAction::Yes, HandOver::Open},
    {"mailto:ana@example.com", Requester::Unknown, UserAction::No, HandOver::DropFrame},
};

TEST(HandOverGate, DecidesBySchemeRequesterAndUserAction) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.address);
    auto parsed = url::Url::parse(c.address);
    ASSERT_TRUE(parsed.ok());
    HandOverGate gate;
    EXPECT_EQ(gate.decide(*parsed, HandOverFacts{c.requester, c.action}), c.verdict);
  }
}

TEST(HandOverGate, WithoutAUserActionOneAddressLeavesPerQuietPeriod) {
  HandOverGate::Clock::time_point now{};
  HandOverGate gate([&] { return now; });
  const auto web = *url::Url::parse("https://example.com/");
  const HandOverFacts unprompted{Requester::TopLevelDocument, UserAction::No};
  const HandOverFacts clicked{Requester::TopLevelDocument, UserAction::Yes};

  EXPECT_EQ(gate.decide(web, unprompted), HandOver::Open);
  // A page looping refused navigations gets nothing more out within the period.
  for (int i = 0; i < 30; ++i) {
    now += 50ms;
    EXPECT_EQ(gate.decide(web, unprompted), HandOver::DropTooSoon);
  }
  // What the user clicks always goes, and does not start or lengthen the period.
  EXPECT_EQ(gate.decide(web, clicked), HandOver::Open);
  EXPECT_EQ(gate.decide(web, clicked), HandOver::Open);
  // The period runs from the last address that left without an action, not from the drops.
  now = HandOverGate::Clock::time_point{} + HandOverGate::kQuietPeriod - 1ms;
  EXPECT_EQ(gate.decide(web, unprompted), HandOver::DropTooSoon);
  now += 1ms;
  EXPECT_EQ(gate.decide(web, unprompted), HandOver::Open);
  now += 1ms;
  EXPECT_EQ(gate.decide(web, unprompted), HandOver::DropTooSoon);
  // A dropped scheme never counts.
  now += HandOverGate::kQuietPeriod;
  EXPECT_EQ(gate.decide(*url::Url::parse("file:///x"), unprompted), HandOver::DropScheme);
  EXPECT_EQ(gate.decide(web, unprompted), HandOver::Open);
}

}  // namespace
}  // namespace brevanto::opener
