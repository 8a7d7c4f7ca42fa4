#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "src/base/url/idna.h"
#include "src/navigation/navigation_policy.h"
#include "src/opener/testing/recording_opener.h"
#include "src/setup/main_window.h"

namespace brevanto::navigation {
namespace {

constexpr std::string_view kAppHost = "mail.brevanto.com";
constexpr std::string_view kLocalScheme = "local";

struct Case {
  const char* address;  // as the page wrote it
  Decision decision;
  const char* handed_over;  // the full text the opener gets on a refusal
};

constexpr Case kCases[] = {
    // The application host, any scheme of the two, port, path and query.
    {"https://mail.brevanto.com/mail/INBOX", Decision::Allow, nullptr},
    {"http://mail.brevanto.com:8080/x?y=1#z", Decision::Allow, nullptr},
    {"HTTPS://MAIL.Brevanto.COM/Mail", Decision::Allow, nullptr},
    {"https://user:pw@mail.brevanto.com/", Decision::Allow, nullptr},
    // Look-alikes of the application host.
    {"https://eu.mail.brevanto.com/", Decision::Refuse, "https://eu.mail.brevanto.com/"},
    {"https://evilmail.brevanto.com/", Decision::Refuse, "https://evilmail.brevanto.com/"},
    {"https://mail.brevanto.com.evil.test/", Decision::Refuse,
     "https://mail.brevanto.com.evil.test/"},
    {"https://mail.brevanto.com./", Decision::Refuse, "https://mail.brevanto.com./"},
    {"https://mail.brevanto.com@evil.test/", Decision::Refuse,
     "https://mail.brevanto.com@evil.test/"},
    // IDN and fullwidth forms: parsing gives the ASCII host that decides.
    {"https://ｍａｉｌ.brevanto.com/", Decision::Allow, nullptr},
    {"https://bücher.example/", Decision::Refuse, "https://xn--bcher-kva.example/"},
    // The second mail origin is not a place for this window.
    {"https://mail.kestrane.com/mail/INBOX", Decision::Refuse,
     "https://mail.kestrane.com/mail/INBOX"},
    // Sign-in hosts, exactly; their sub-domains are not.
    {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", Decision::Allow,
     nullptr},
    {"https://login.microsoft.com/", Decision::Allow, nullptr},
    {"https://login.live.com/login.srf", Decision::Allow, nullptr},
    {"https://account.live.com/", Decision::Allow, nullptr},
    {"https://account.microsoft.com/", Decision::Allow, nullptr},
    {"https://aadcdn.msftauth.net/x.js", Decision::Allow, nullptr},
    {"https://aadcdn.msauth.net/x.js", Decision::Allow, nullptr},
    {"https://eu.login.microsoftonline.com/", Decision::Refuse,
     "https://eu.login.microsoftonline.com/"},
    {"https://login.live.com.evil.test/", Decision::Refuse, "https://login.live.com.evil.test/"},
    // The federation marker, in the path only, exact and case-sensitive.
    {"https://sts.contoso.test/adfs/", Decision::Allow, nullptr},
    {"https://sts.contoso.test/adfs/ls/?wa=wsignin1.0", Decision::Allow, nullptr},
    {"http://sts.contoso.test/tenant/adfs/oauth2/authorize", Decision::Allow, nullptr},
    {"https://sts.contoso.test/adfs", Decision::Refuse, "https://sts.contoso.test/adfs"},
    {"https://sts.contoso.test/ADFS/ls/", Decision::Refuse, "https://sts.contoso.test/ADFS/ls/"},
    {"https://sts.contoso.test/?next=/adfs/ls/", Decision::Refuse,
     "https://sts.contoso.test/?next=/adfs/ls/"},
    {"https://sts.contoso.test/#/adfs/", Decision::Refuse, "https://sts.contoso.test/#/adfs/"},
    // Schemes allowed without a host check.
    {"data:text/html,<p>hi", Decision::Allow, nullptr},
    {"blob:https://mail.brevanto.com/6e1c", Decision::Allow, nullptr},
    {"about:blank", Decision::Allow, nullptr},
    {"local://localhost/index.html", Decision::Allow, nullptr},
    // Schemes handed to the system, with the parsed text (query included).
    {"mailto:ana@example.com?subject=Lunch%20today&body=Hi", Decision::Refuse,
     "mailto:ana@example.com?subject=Lunch%20today&body=Hi"},
    {"tel:+1-555-0100", Decision::Refuse, "tel:+1-555-0100"},
    // Other refused schemes could start local programs: refused, and handed nowhere.
    {"file:///C:/Users/u/report.pdf", Decision::Refuse, nullptr},
    {"ftp://files.example/pub/", Decision::Refuse, nullptr},
    {"javascript:alert(1)", Decision::Refuse, nullptr},
    {"asset://localhost/x", Decision::Refuse, nullptr},
    {"ssh://host.example/", Decision::Refuse, nullptr},
    // Other sites, with the text as parsing produced it.
    {"https://Example.COM/a b?q=1 2#f", Decision::Refuse, "https://example.com/a%20b?q=1%202#f"},
    // Local assets addressed over http(s) are just another host.
    {"https://local.localhost/index.html", Decision::Refuse, "https://local.localhost/index.html"},
};

TEST(NavigationPolicy, DecidesEachAddressAndHandsRefusalsOverOnce) {
  for (const auto& c : kCases) {
    const std::string_view address(c.address);
    const bool international = std::any_of(address.begin(), address.end(), [](char ch) {
      return static_cast<unsigned char>(ch) >= 0x80;
    });
    if (international && !url::idna::available()) continue;  // no system ICU here (Wine)
    auto parsed = url::Url::parse(c.address);
    ASSERT_TRUE(parsed.ok()) << c.address;
    auto opener = std::make_shared<opener::testing::RecordingOpener>();
    const NavigationPolicy policy(std::string(kAppHost), std::string(kLocalScheme), opener);
    EXPECT_EQ(policy.decide(*parsed), c.decision) << c.address;
    if (c.handed_over) {
      EXPECT_EQ(opener->opened(), std::vector<std::string>{c.handed_over}) << c.address;
      EXPECT_EQ(opener->programs(), std::vector<std::string>{""}) << c.address;
    } else {
      EXPECT_TRUE(opener->opened().empty()) << c.address;
    }
  }
}

TEST(NavigationPolicy, HandsOverOnlyWhatTheTopLevelDocumentAskedFor) {
  auto opener = std::make_shared<opener::testing::RecordingOpener>();
  const NavigationPolicy policy(std::string(kAppHost), std::string(kLocalScheme), opener);
  const auto refused = *url::Url::parse("https://example.com/");
  using opener::HandOverFacts;
  using opener::Requester;
  using opener::UserAction;
  // A frame's refused navigation stays refused and goes nowhere, clicked or not.
  EXPECT_EQ(policy.decide(refused, HandOverFacts{Requester::Frame, UserAction::Yes}),
            Decision::Refuse);
  EXPECT_TRUE(opener->opened().empty());
  // Unprompted refusals of the top-level document: the first goes, the next ones within the
  // quiet period do not; a click always goes.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(policy.decide(refused), Decision::Refuse);
  EXPECT_EQ(policy.decide(refused, HandOverFacts{Requester::TopLevelDocument, UserAction::Yes}),
            Decision::Refuse);
  EXPECT_EQ(opener->opened(),
            (std::vector<std::string>{"https://example.com/", "https://example.com/"}));
  // An allowed address is allowed whoever asks.
  EXPECT_EQ(policy.decide(*url::Url::parse("https://mail.brevanto.com/"),
                          HandOverFacts{Requester::Frame, UserAction::No}),
            Decision::Allow);
}

TEST(NavigationPolicy, RefusesEvenWhenTheOpenerFails) {
  auto opener = std::make_shared<opener::testing::RecordingOpener>();
  opener->failure = make_error("no program for this address", 5);
  const NavigationPolicy policy(std::string(kAppHost), std::string(kLocalScheme), opener);
  EXPECT_EQ(policy.decide(*url::Url::parse("https://example.com/")), Decision::Refuse);
  EXPECT_EQ(policy.decide(*url::Url::parse("https://mail.brevanto.com/")), Decision::Allow);
  EXPECT_EQ(opener->opened().size(), 1u);
}

TEST(StartUrl, RemovesEveryTrailingSlashAndParses) {
  for (const char* origin : {"https://mail.brevanto.com", "https://mail.brevanto.com/",
                             "https://mail.brevanto.com///", "HTTPS://Mail.Brevanto.com//"}) {
    auto start = setup::start_url(origin);
    ASSERT_TRUE(start.ok()) << origin;
    EXPECT_EQ(start->href(), "https://mail.brevanto.com/mail/INBOX") << origin;
  }
  EXPECT_FALSE(setup::start_url("").ok());
  EXPECT_FALSE(setup::start_url("https://exa mple.com").ok());
}

TEST(MainWindow, DescriptionCarriesTheSettingsAndTheHandlers) {
  auto opener = std::make_shared<opener::testing::RecordingOpener>();
  auto description = setup::describe_main_window("https://mail.brevanto.com/", "local", opener);
  ASSERT_TRUE(description.ok());
  EXPECT_EQ(description->label, "main");
  EXPECT_EQ(description->title, "Brevanto");
  EXPECT_EQ(description->start_url.href(), "https://mail.brevanto.com/mail/INBOX");
  EXPECT_EQ(description->inner_size, (shell::Size{1280, 820}));
  EXPECT_EQ(description->minimum_inner_size, (shell::Size{900, 600}));
  EXPECT_EQ(description->navigation->application_host(), "mail.brevanto.com");
  // The first navigation, to the start URL, stays in the window.
  EXPECT_EQ(description->navigation->decide(description->start_url), Decision::Allow);
  EXPECT_FALSE(setup::describe_main_window("https://bad host", "local", opener).ok());
}

}  // namespace
}  // namespace brevanto::navigation
