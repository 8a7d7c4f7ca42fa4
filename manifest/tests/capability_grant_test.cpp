/*
 * Runs calls through AccessCheck and compares each answer, down to the exact refusal text, with
 * what a grant permits. An admitted call needs both an entry that fits its window, web view and
 * page URL, and a directory that knows its service and command. Most tests pair the production
 * grant with a FakeDirectory whose gaps they choose, so either half can be made to fail alone. One
 * test uses a small hand-made grant for label globs and denials, and the last calls
 * is_local_document directly to pin which URLs count as the local origin.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest/capability_grant.h"
#include "manifest/tests/grant_fixture.h"

namespace brevanto::manifest {
namespace {

using testing::FakeDirectory;
using testing::production_manifest;

// Leaving one granted service out lets the tests tell a call the grant refuses from a call that is
// granted but has nothing to answer it.
FakeDirectory program_services() {
  FakeDirectory services;
  services.absent_services = {"tray"};  // the program registers no tray service
  return services;
}

// The members are plain character pointers so that the table can be constexpr, and so that an
// allowed call can be told from any message text.
struct Case {
  const char* name;
  const char* address;
  const char* url;
  const char* window;
  const char* webview;
  const char* answer;  // null: allowed
};

// Each refusal group changes one side of a call that would otherwise pass: the command, the page
// or the window label. The own-command rows show that the page decides the wording there:
// open_settings from a local page gets "not found" even in window "other", while from the mail
// origin in "main" it gets "not allowed by ACL".
TEST(CapabilityGrant, AnswersCallsFromEveryKindOfPage) {
  // The text echoes the address as it was called and does not say whether the page or the window
  // was at fault, so rows of both groups share it.
  constexpr const char* kRefusedNotify = "Command plugin:notification|notify not allowed by ACL";
  // Origins are expected to be compared as parsed URLs, not as raw text. MAIL.Brevanto.com and an
  // explicit :443 are the same https origin and pass, while :8443, a trailing dot or a longer host
  // name make another origin and are refused.
  constexpr Case kCases[] = {
      // The mail application in the main window, anywhere on its origin.
      {"start address", "plugin:notification|notify", "https://mail.brevanto.com/mail/INBOX",
       "main", "main", nullptr},
      {"version query", "plugin:app|version", "https://mail.brevanto.com/mail/INBOX", "main",
       "main", nullptr},
      {"origin only", "plugin:app|version", "https://mail.brevanto.com", "main", "main", nullptr},
      {"root", "plugin:app|name", "https://mail.brevanto.com/", "main", "main", nullptr},
      {"query and fragment", "plugin:notification|notify",
       "https://mail.brevanto.com/mail/INBOX?view=1&x=%20#msg-4", "main", "main", nullptr},
      {"deep path", "plugin:window|inner_size", "https://mail.brevanto.com/a/b/c/d.html", "main",
       "main", nullptr},
      {"upper-case host", "plugin:app|version", "https://MAIL.Brevanto.com/mail", "main", "main",
       nullptr},
      {"default port written out", "plugin:app|version", "https://mail.brevanto.com:443/mail",
       "main", "main", nullptr},
      {"dot segments", "plugin:app|version", "https://mail.brevanto.com/a/../b?#", "main", "main",
       nullptr},
      {"second mail origin", "plugin:notification|notify", "https://mail.kestrane.com/inbox",
       "main", "main", nullptr},
      {"local page", "plugin:notification|notify", "local://localhost/index.html", "main", "main",
       nullptr},
      {"local root", "plugin:app|shell_version", "local://localhost", "main", "main", nullptr},
      // Commands the grant leaves out.
      {"opener", "plugin:opener|open_url", "https://mail.brevanto.com/mail/INBOX", "main", "main",
       "Command plugin:opener|open_url not allowed by ACL"},
      {"window operation", "plugin:window|set_title", "https://mail.brevanto.com/mail/INBOX",
       "main", "main", "Command plugin:window|set_title not allowed by ACL"},
      {"window state", "plugin:window-state|save_window_state", "local://localhost/", "main",
       "main", "Command plugin:window-state|save_window_state not allowed by ACL"},
      {"unknown command", "plugin:notification|explode", "https://mail.brevanto.com/", "main",
       "main", "Command plugin:notification|explode not allowed by ACL"},
      {"no bar", "plugin:notification", "https://mail.brevanto.com/", "main", "main",
       "Command plugin:notification not allowed by ACL"},
      // Pages the grant does not name.
      {"sign-in host", "plugin:notification|notify",
       "https://login.microsoftonline.com/common/oauth2/authorize", "main", "main", kRefusedNotify},
      {"federation page", "plugin:notification|notify", "https://sso.example.org/adfs/ls/", "main",
       "main", kRefusedNotify},
      {"plain http", "plugin:notification|notify", "http://mail.brevanto.com/mail/INBOX", "main",
       "main", kRefusedNotify},
      {"other port", "plugin:notification|notify", "https://mail.brevanto.com:8443/mail", "main",
       "main", kRefusedNotify},
      {"host suffix", "plugin:notification|notify", "https://mail.brevanto.com.evil.test/", "main",
       "main", kRefusedNotify},
      {"host prefix", "plugin:notification|notify", "https://evilmail.brevanto.com/", "main",
       "main", kRefusedNotify},
      {"subdomain", "plugin:notification|notify", "https://x.mail.brevanto.com/", "main", "main",
       kRefusedNotify},
      {"origin in query", "plugin:notification|notify",
       "https://evil.test/?u=https://mail.brevanto.com/", "main", "main", kRefusedNotify},
      {"other scheme", "plugin:notification|notify", "ftp://mail.brevanto.com/", "main", "main",
       kRefusedNotify},
      {"trailing dot", "plugin:notification|notify", "https://mail.brevanto.com./", "main", "main",
       kRefusedNotify},
      {"not a URL", "plugin:notification|notify", "mail.brevanto.com/mail", "main", "main",
       kRefusedNotify},
      {"about blank", "plugin:notification|notify", "about:blank", "main", "main", kRefusedNotify},
      {"local with other host", "plugin:notification|notify", "local://evil.test/index.html",
       "main", "main", kRefusedNotify},
      {"local host prefix", "plugin:notification|notify", "local://localhost.evil.test/", "main",
       "main", kRefusedNotify},
      // Other window labels.
      {"other window", "plugin:notification|notify", "https://mail.brevanto.com/mail/INBOX",
       "settings", "main", kRefusedNotify},
      {"window label prefix", "plugin:notification|notify", "https://mail.brevanto.com/", "main2",
       "main", kRefusedNotify},
      {"local in other window", "plugin:app|version", "local://localhost/", "popup", "popup",
       "Command plugin:app|version not allowed by ACL"},
      // Granted, but no service answers.
      {"tray", "plugin:tray|new", "https://mail.brevanto.com/mail/INBOX", "main", "main",
       "plugin tray not found"},
      {"tray from local", "plugin:tray|set_tooltip", "local://localhost/", "main", "main",
       "plugin tray not found"},
      // Commands of the program's own (it has none).
      {"own command, local", "open_settings", "local://localhost/index.html", "main", "main",
       "Command open_settings not found"},
      {"own command, remote", "open_settings", "https://mail.brevanto.com/", "main", "main",
       "Command open_settings not allowed by ACL"},
      {"own command, other window", "open_settings", "local://localhost/", "other", "other",
       "Command open_settings not found"},
  };
  // Declared before the check so that it is destroyed after it.
  const auto services = program_services();
  const AccessCheck check(production_manifest().grant, services);
  for (const auto& c : kCases) {
    // CallSite takes window, web view and then URL, while a table row puts the URL first. All
    // three are strings, so swapping them would still compile and show up only as wrong answers.
    const auto answer = check.check(c.address, CallSite{c.window, c.webview, c.url});
    if (c.answer) {
      // The assertion leaves the test before error() is read from an answer that has none. It also
      // means that a call wrongly admitted ends the run, and the rows after it are not tried.
      ASSERT_FALSE(answer.ok()) << c.name;
      EXPECT_EQ(answer.error().message, c.answer) << c.name;
    } else {
      // The streamed part is evaluated only when the assertion fails, so error() is not called on
      // an admitted answer.
      ASSERT_TRUE(answer.ok()) << c.name << ": " << answer.error().message;
    }
  }
}

// The answer splits the address at the bar, so plugin:notification|notify yields "notification"
// and "notify", and it lists the grant entries that let this call through.
TEST(CapabilityGrant, AdmittedCallCarriesServiceCommandAndTheApplyingEntries) {
  const auto services = program_services();
  const AccessCheck check(production_manifest().grant, services);

  const auto remote = check.check("plugin:notification|notify",
                                  {"main", "main", "https://mail.kestrane.com/x?y#z"});
  ASSERT_TRUE(remote.ok());
  EXPECT_EQ(remote->service, "notification");
  EXPECT_EQ(remote->command, "notify");
  // The grant holds three entries for this address, for local pages and for the two origins. Just
  // the one whose context fits the page is returned, not the whole list.
  ASSERT_EQ(remote->entries.size(), 1u);
  EXPECT_EQ(remote->entries[0]->context.pattern, "https://mail.kestrane.com/*");

  const auto local = check.check("plugin:app|version", {"main", "main", "local://localhost/"});
  ASSERT_TRUE(local.ok());
  ASSERT_EQ(local->entries.size(), 1u);
  // A local entry is recognised by its kind, where a remote one is recognised by its origin
  // pattern.
  EXPECT_EQ(local->entries[0]->context.kind, ExecutionContext::Kind::Local);
}

// Walks the catalogue instead of a fixed list, so a command added there but not granted is tried
// at once and also changes the count at the end.
TEST(CapabilityGrant, RefusesEveryCommandTheGrantLeavesOut) {
  const auto& manifest = production_manifest();
  const auto services = program_services();
  const AccessCheck check(manifest.grant, services);
  int refused = 0;
  for (const auto& [key, defs] : manifest.permission_catalogue) {
    // Reduces a catalogue key to the service name used in addresses, for example core:app to app.
    // The explicit std::string allows joining with + below.
    const std::string service(service_of_key(key));
    for (const auto& [name, permission] : defs.permissions) {
      // A deny permission names the same command as its allow twin but in its deny list, so
      // reading the allow lists alone meets each command once.
      for (const auto& command : permission.allow) {
        const std::string address = "plugin:" + service + "|" + command;
        if (manifest.grant.allowed.contains(address)) continue;
        // Both pages are ones the grant names, and the window is "main", so the command is the
        // only possible reason for a refusal.
        for (const char* url : {"https://mail.brevanto.com/mail/INBOX", "local://localhost/"}) {
          const auto answer = check.check(address, {"main", "main", url});
          ASSERT_FALSE(answer.ok()) << address << " from " << url;
          EXPECT_EQ(answer.error().message, not_allowed_text(address));
        }
        // Counts commands, not answers: each command is asked for from two pages but adds one.
        ++refused;
      }
    }
  }
  // The sum is 81. Without it the test would also pass if the loops found nothing to try.
  EXPECT_EQ(refused, 10 + 14 + 51 + 3 + 3);  // app, webview, window, opener, window-state
}

TEST(CapabilityGrant, ChannelFetchIsNeverRefusedByTheGrant) {
  FakeDirectory services;
  const AccessCheck check(production_manifest().grant, services);
  for (const char* url :
       {"https://mail.brevanto.com/", "https://evil.test/", "local://localhost/"}) {
    const auto answer = check.check(kChannelFetchAddress, {"other", "other", url});
    ASSERT_TRUE(answer.ok()) << url;
    EXPECT_EQ(answer->service, "channel");
    EXPECT_EQ(answer->command, "fetch");
    // An admitted call can have no entries, so code that uses an answer must not take entries[0]
    // for granted.
    EXPECT_TRUE(answer->entries.empty());
  }
  // The bridge names its own channel-fetch address.
  const AccessCheck named(production_manifest().grant, services, "plugin:stream|pull");
  // The third constructor argument replaces the default address and does not add to it. With
  // plugin:stream|pull exempt, plugin:channel|fetch is judged by the grant like any other call and
  // is refused.
  EXPECT_TRUE(named.check("plugin:stream|pull", {"main", "main", "https://evil.test/"}).ok());
  EXPECT_EQ(
      named.check(kChannelFetchAddress, {"main", "main", "https://evil.test/"}).error().message,
      "Command plugin:channel|fetch not allowed by ACL");
}

TEST(CapabilityGrant, AllowedCallsStillNeedTheServiceAndTheCommand) {
  FakeDirectory services;
  services.absent_services = {"notification"};
  // FakeDirectory ignores the service when asked about a command, so these names are unknown in
  // every service.
  services.unknown_commands = {"version", "fetch"};
  const AccessCheck check(production_manifest().grant, services);
  const CallSite site{"main", "main", "https://mail.brevanto.com/"};
  EXPECT_EQ(check.check("plugin:notification|notify", site).error().message,
            "plugin notification not found");
  // A missing command is reported by its bare name, without the plugin prefix that a refusal by
  // the grant carries.
  EXPECT_EQ(check.check("plugin:app|version", site).error().message, "Command version not found");
  // Being exempt from the grant does not spare the fetch the directory lookup.
  EXPECT_EQ(check.check(kChannelFetchAddress, site).error().message, "Command fetch not found");
}

// A small grant of its own: web-view label patterns, and a denial that outranks an allowance.
TEST(CapabilityGrant, MatchesWebviewLabelsByGlobAndAppliesDenialsByContextAlone) {
  const ExecutionContext local = ExecutionContext::local();
  CapabilityGrant grant;
  // Window labels come first and web-view labels second, and a match in either list is enough:
  // main with side-panel passes by its web view, editor-1 with main by its window.
  grant.allowed["plugin:notes|read"] = {GrantEntry{{"editor-?"}, {"side-*"}, local, {}}};
  // The star matches every window label, so this write would be admitted if the denial below did
  // not exist.
  grant.allowed["plugin:notes|write"] = {GrantEntry{{"*"}, {}, local, {}}};
  grant.denied["plugin:notes|write"] = {GrantEntry{{"nobody"}, {}, local, {}}};
  FakeDirectory services;
  const AccessCheck check(grant, services);
  const std::string_view url = "local://localhost/";

  EXPECT_TRUE(check.check("plugin:notes|read", {"main", "side-panel", url}).ok());
  EXPECT_TRUE(check.check("plugin:notes|read", {"editor-1", "main", url}).ok());
  // The question mark stands for exactly one character, so editor-12 is too long, and panel does
  // not start with side-.
  EXPECT_FALSE(check.check("plugin:notes|read", {"editor-12", "panel", url}).ok());
  // The web-view label fits here, but the page is not local, and an allowance needs both.
  EXPECT_FALSE(check.check("plugin:notes|read", {"main", "side-panel", "https://x.test/"}).ok());
  // The denial names another window, but labels do not count for denials.
  EXPECT_EQ(check.check("plugin:notes|write", {"main", "main", url}).error().message,
            "Command plugin:notes|write not allowed by ACL");
}

// The scheme is compared without regard to case, and the host must be exactly localhost, with no
// user name and no port number.
TEST(LocalDocument, BelongsToTheLocalOriginOnly) {
  struct Row {
    const char* url;
    bool local;
  };
  // A colon with nothing after it counts as no port and stays local, while :1 makes a different
  // origin. With a single slash, local:/localhost/ has a path but no host.
  constexpr Row kRows[] = {
      {"local://localhost", true},
      {"local://localhost/", true},
      {"local://localhost/index.html", true},
      {"LOCAL://localhost/x", true},
      {"local://localhost?x", true},
      {"local://localhost#x", true},
      {"local://localhost:1/", false},
      {"local://localhost:/", true},
      {"local://localhostx/", false},
      {"local://user@localhost/", false},
      {"local:/localhost/", false},
      {"local:", false},
      {"https://localhost/", false},
      {"", false},
      {"locale://localhost/", false},
  };
  for (const auto& row : kRows) EXPECT_EQ(is_local_document(row.url), row.local) << row.url;
}

}  // namespace
}  // namespace brevanto::manifest
