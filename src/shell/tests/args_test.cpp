/*
 * Checks how Args turns the JSON payload of an invocation into typed values, and the exact error
 * texts when it cannot. Each test parses a payload, wraps it in an invocation made by
 * FakeApplication, and reads arguments by key. The document stays a local variable throughout
 * because the invocation only points at it. The last test covers FakeWindow itself, on which other
 * tests rely.
 */
#include <gtest/gtest.h>

#include "src/shell/args.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace brevanto::shell {
namespace {

json::Document payload(std::string_view text) {
  auto doc = json::parse_strict(text);
  EXPECT_TRUE(doc.ok()) << text;
  return std::move(doc).value();
}

TEST(Args, ReadsArgumentsWithTheBridgeFailureTexts) {
  testing::FakeApplication app;
  // The repeated key "a" inside "dup" gets through parsing and is reported only when that argument
  // is read.
  const auto doc = payload(R"({"label":"main","flags":64,"nil":null,"dup":{"a":1,"a":2}})");
  const auto call = app.invocation("window-state", "restore_state", doc);
  const Args args(call);
  EXPECT_EQ(*args.get<std::string>("label"), "main");
  EXPECT_EQ(*args.get<std::optional<std::uint32_t>>("flags"), 64u);
  // For an optional type a null value and a missing key both read as no value; the required string
  // below fails when its key is missing.
  EXPECT_EQ(*args.get<std::optional<std::uint32_t>>("nil"), std::nullopt);
  EXPECT_EQ(*args.get<std::optional<std::uint32_t>>("absent"), std::nullopt);
  EXPECT_EQ(args.get<std::string>("absent").error().message,
            "invalid args `absent` for command `restore_state`: missing field `absent`");
  EXPECT_EQ(args.get<bool>("label").error().message,
            "invalid args `label` for command `restore_state`: invalid type for `label`: found a "
            "string, expected a boolean");
  EXPECT_EQ(args.get<json::Json>("dup").error().message,
            "invalid args `dup` for command `restore_state`: duplicate field `a`");
}

TEST(Args, PayloadThatIsNotAnObjectNamesTheKey) {
  testing::FakeApplication app;
  // An array has no keys to look up, so the error names the command and the key without the
  // "invalid args" wording.
  const auto doc = payload(R"([1,2])");
  const auto call = app.invocation("notification", "notify", doc);
  EXPECT_EQ(Args(call).get<json::Json>("options").error().message,
            "command notify expected a value for key options");
}

TEST(Args, ResolvesChannelReferences) {
  testing::FakeApplication app;
  // "bad" holds a number without the channel prefix, which the resolver refuses.
  const auto doc = payload(R"({"handler":"__CHANNEL__:42","bad":"42"})");
  const auto call = app.invocation("notification", "register_listener", doc);
  const Args args(call);
  auto channel = args.channel("handler");
  ASSERT_TRUE(channel.ok());
  EXPECT_EQ((*channel)->id(), 42u);
  auto bad = args.channel("bad");
  ASSERT_FALSE(bad.ok());
  // Compares only the start of the text, since the rest quotes the value and comes from the fake's
  // own resolver.
  EXPECT_EQ(bad.error().message.rfind(
                "invalid args `bad` for command `register_listener`: invalid channel value", 0),
            0u)
      << bad.error().message;
}

TEST(FakeWindow, RecordsOperationsAndRaisesEvents) {
  testing::FakeWindow window;
  int resized = 0;
  window.on_event(
      [&](Window&, const WindowEvent& e) { resized += e.kind == WindowEventKind::Resized; });
  window.raise({WindowEventKind::Resized, {10, 10}, {}});
  window.failures["show"] = "no display";
  EXPECT_FALSE(window.show().ok());
  EXPECT_TRUE(window.set_focus().ok());
  EXPECT_EQ(resized, 1);
  // The failed show() is listed too, because an operation is recorded before its failure is looked
  // up.
  EXPECT_EQ(window.calls, (std::vector<std::string>{"show", "set_focus"}));
}

}  // namespace
}  // namespace brevanto::shell
