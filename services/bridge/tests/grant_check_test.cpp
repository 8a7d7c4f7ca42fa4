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
