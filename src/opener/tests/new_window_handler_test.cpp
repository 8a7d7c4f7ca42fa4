/*
 * Runs the new-window handler and the opener service against a RecordingOpener, so that what would
 * have gone to the system can be read back as addresses and programs. The first test keeps one
 * handler, and with it one gate, from start to end, so its later expectations depend on the
 * requests before them. The second passes parsed JSON arguments through the service's invoke.
 */
#include <gtest/gtest.h>

#include "src/opener/new_window_handler.h"
#include "src/opener/opener_service.h"
#include "src/opener/testing/recording_opener.h"
#include "src/shell/testing/fake_application.h"

namespace brevanto::opener {
namespace {

TEST(NewWindowHandler, HandsOverWhatTheGateLetsLeaveAndAlwaysDenies) {
  auto opener = std::make_shared<testing::RecordingOpener>();
  // With no gate passed, the handler makes its own, which runs on the real steady clock.
  const NewWindowHandler handler(opener);
  const HandOverFacts clicked{Requester::TopLevelDocument, UserAction::Yes};
  // Clicked requests in a row each reach the opener once, as parsing wrote them; a blank window
  // hands nothing over.
  const char* requests[] = {"https://mail.brevanto.com/mail/INBOX", "about:blank",
                            "https://Example.com/a b", "https://example.com/a%20b",
                            "mailto:ana@example.com?subject=Hi"};
  for (const char* address : requests) {
    EXPECT_EQ(handler.handle(*url::Url::parse(address), clicked), NewWindowAnswer::Deny) << address;
  }
  // Five requests leave four entries, since about:blank is dropped by its scheme. Parsing lowers
  // the host and escapes the space, so the third and fourth requests give the same text.
  EXPECT_EQ(
      opener->opened(),
      (std::vector<std::string>{"https://mail.brevanto.com/mail/INBOX", "https://example.com/a%20b",
                                "https://example.com/a%20b", "mailto:ana@example.com?subject=Hi"}));
  // A frame's request, and a second unprompted one within the quiet period, go nowhere.
  EXPECT_EQ(handler.handle(*url::Url::parse("https://example.com/f"),
                           HandOverFacts{Requester::Frame, UserAction::Yes}),
            NewWindowAnswer::Deny);
  // The default facts mean the top-level document without a user action. The clicks above set no
  // timestamp, so this request opens and starts the quiet period that stops the next one.
  EXPECT_EQ(handler.handle(*url::Url::parse("https://example.com/1")), NewWindowAnswer::Deny);
  EXPECT_EQ(handler.handle(*url::Url::parse("https://example.com/2")), NewWindowAnswer::Deny);
  // Four clicked addresses and the first unprompted one.
  EXPECT_EQ(opener->opened().size(), 5u);
  EXPECT_EQ(opener->opened().back(), "https://example.com/1");
  // A clicked tel address passes the gate, so the failing opener is reached and its error must not
  // change the answer.
  opener->failure = make_error("no handler", 1);
  EXPECT_EQ(handler.handle(*url::Url::parse("tel:123"), clicked), NewWindowAnswer::Deny);
}

TEST(OpenerService, CommandsOpenThroughTheOpener) {
  auto opener = std::make_shared<testing::RecordingOpener>();
  OpenerService service(opener);
  shell::testing::FakeApplication app;
  EXPECT_TRUE(service.has_command("open_url"));
  EXPECT_FALSE(service.has_command("open"));
  auto doc = *json::parse_strict(R"({"url":"https://example.com/","with":"/usr/bin/firefox"})");
  auto call = app.invocation("opener", "open_url", doc);
  ASSERT_TRUE(service.invoke(app, call).ok());
  // The wrong type fails while the arguments are read, before the opener is called, so the lists
  // below hold only the first call's entries.
  auto bad = *json::parse_strict(R"({"url":5})");
  auto bad_call = app.invocation("opener", "open_url", bad);
  EXPECT_EQ(service.invoke(app, bad_call).error().message,
            "invalid args `url` for command `open_url`: invalid type for `url`: found an integer, "
            "expected a string");
  EXPECT_EQ(opener->opened(), std::vector<std::string>{"https://example.com/"});
  EXPECT_EQ(opener->programs(), std::vector<std::string>{"/usr/bin/firefox"});
}

}  // namespace
}  // namespace brevanto::opener
