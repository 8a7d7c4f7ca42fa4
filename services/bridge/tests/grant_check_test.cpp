#include <gtest/gtest.h>

#include <set>
#include <string>

#include "manifest/app_manifest.h"
#include "services/bridge/grant_check.h"

namespace brevanto::bridge {
namespace {

class NoServices final : public ServiceDirectory {
 public:
  bool has_service(std::string_view) const override { return false; }
  bool has_command(std::string_view, std::string_view) const override { return false; }
};

const manifest::AppManifest& production() {
  static const auto built = manifest::build_manifest(manifest::default_manifest_sources());
  return *built;
}

TEST(GrantCheck, RefusesOnlyWhatTheGrantRefuses) {
  const NoServices services;
  const GrantCheck check(production().grant, services);
  const std::string app = production().origins.app;
  struct Case {
    std::string address;
    shell::Caller caller;
    bool refused;
  };
  const Case kCases[] = {
      {"plugin:notification|notify", {"main", "main", app + "/mail/INBOX", false}, false},
      {"plugin:app|version", {"main", "main", "local://localhost/index.html", true}, false},
      // Passes the grant; the dispatcher then answers "plugin tray not found".
      {"plugin:tray|new", {"main", "main", app + "/", false}, false},
      {"plugin:channel|fetch", {"other", "other", "https://evil.test/", false}, false},
      {"plugin:opener|open_url", {"main", "main", app + "/", false}, true},
      {"plugin:window-state|save_window_state", {"main", "main", app + "/", false}, true},
      {"plugin:notification|notify", {"main", "main", "https://evil.test/", false}, true},
      {"plugin:notification|notify", {"other", "other", app + "/", false}, true},
      {"my_command", {"main", "main", app + "/", false}, true},
  };
  for (const auto& c : kCases) {
    const auto refusal = check.refusal(c.address, c.caller);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.address << " from " << c.caller.document_url;
    if (refusal) {
      EXPECT_EQ(*refusal, "Command " + c.address + " not allowed by ACL");
    }
  }
}

// A caller to whom the grant gives nothing at all is refused before its call is read.
TEST(GrantCheck, AdmitsOnlyCallersTheGrantGivesSomething) {
  const NoServices services;
  const GrantCheck check(production().grant, services);
  const std::string app = production().origins.app;
  struct Case {
    shell::Caller caller;
    bool admitted;
  };
  const Case kCases[] = {
      {{"main", "main", app + "/mail/INBOX", false}, true},
      {{"main", "main", "local://localhost/index.html", true}, true},
      {{"main", "main", "https://127.0.0.2:8443/adfs/ls/", false}, false},
      {{"main", "main", "https://evil.test/", false}, false},
      {{"other", "other", app + "/", false}, false},
      // Asked again for the first document after others: the kept answer is its own.
      {{"main", "main", app + "/mail/INBOX", false}, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(check.admits_caller(c.caller), c.admitted)
        << c.caller.window_label << " " << c.caller.document_url;
  }
}

// The answers kept for a document never answer for another one: each step is asked of the
// same check, in this order, and gets the grant's own answer.
TEST(GrantCheck, KeptAnswersNeverAnswerForAnotherDocument) {
  const NoServices services;
  const GrantCheck check(production().grant, services);
  const std::string app = production().origins.app;
  const std::string notify = "plugin:notification|notify";
  struct Step {
    std::string address;
    shell::Caller caller;
    bool refused;
  };
  const Step kSteps[] = {
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
      // Another document in the same web view, then the first again.
      {notify, {"main", "main", "https://evil.test/mail/INBOX", false}, true},
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
      // The same address text with a scheme or host the grant refuses.
      {notify, {"main", "main", "http" + app.substr(5) + "/mail/INBOX", false}, true},
      {notify, {"main", "main", app + ".evil.test/mail/INBOX", false}, true},
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
      // The same document in another window or web view.
      {notify, {"other", "other", app + "/mail/INBOX", false}, true},
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
      {"plugin:opener|open_url", {"main", "main", app + "/mail/INBOX", false}, true},
      {"plugin:opener|open_url", {"main", "main", app + "/mail/INBOX", false}, true},
      {notify, {"main", "main", app + "/mail/INBOX", false}, false},
  };
  for (const auto& step : kSteps) {
    EXPECT_EQ(check.refusal(step.address, step.caller).has_value(), step.refused)
        << step.address << " from " << step.caller.window_label << " " << step.caller.document_url;
  }

  // A new document in the web view, and more addresses than are kept: every answer stays right.
  check.document_started("main");
  const shell::Caller inbox{"main", "main", app + "/mail/INBOX", false};
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i < GrantCheck::kKeptAnswers + 10; ++i) {
      const std::string address = "plugin:notification|made_up_" + std::to_string(i);
      EXPECT_EQ(check.refusal(address, inbox), "Command " + address + " not allowed by ACL");
    }
    EXPECT_EQ(check.refusal(notify, inbox), std::nullopt);
    EXPECT_EQ(check.refusal("plugin:app|version", inbox), std::nullopt);
  }
}

TEST(GrantCheck, BuiltinConfigComesFromTheManifest) {
  const auto config = builtin_config_from(production(), "1.0.0");
  EXPECT_EQ(config.app.name, "Brevanto");
  EXPECT_EQ(config.app.version, "1.0.0");
  EXPECT_EQ(config.app.identifier, "com.brevanto.desktop");
  EXPECT_EQ(config.app.bundle_type, std::optional<std::string>("nsis"));
  EXPECT_EQ(config.folders.identifier, "com.brevanto.desktop");
}

}  // namespace
}  // namespace brevanto::bridge
