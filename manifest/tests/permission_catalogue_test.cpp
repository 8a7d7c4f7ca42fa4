/*
 * Checks the permission catalogue and its resolution into a grant. The first tests read the
 * production catalogue for its keys, its naming scheme and its default sets. The next resolves the
 * production declaration against that catalogue and expects exactly the table the manifest
 * carries, so the two must be changed together. The last tests give resolve_grant small hand-made
 * catalogues to show its error messages and how denials are kept apart.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "manifest/permission_catalogue.h"
#include "manifest/tests/grant_fixture.h"

namespace brevanto::manifest {
namespace {

using testing::production_manifest;

TEST(PermissionCatalogue, HasThirteenKeysAndAPermissionPairPerCommand) {
  const auto& catalogue = production_manifest().permission_catalogue;
  // Written in sorted order because the comparison below also checks the order in which the
  // catalogue is iterated.
  const std::vector<std::string> keys = {
      "core",         "core:app",       "core:event",  "core:image",   "core:menu",
      "core:path",    "core:resources", "core:tray",   "core:webview", "core:window",
      "notification", "opener",         "window-state"};
  std::vector<std::string> actual;
  std::size_t named = 0;
  for (const auto& [key, defs] : catalogue) {
    actual.push_back(key);
    named += defs.permissions.size();
    // Every command has its allow and deny pair, each naming exactly that command.
    for (const auto& [name, permission] : defs.permissions) {
      // This permission carries a URL scope and no command, so the one-command rule below does not
      // fit it.
      if (name == "allow-default-urls") continue;
      // A sum of one proves that exactly one of the two lists has an element, which makes the [0]
      // in the next lines valid.
      ASSERT_EQ(permission.allow.size() + permission.deny.size(), 1u) << key << ":" << name;
      const bool allow = name.starts_with("allow-");
      const std::string command = allow ? permission.allow[0] : permission.deny[0];
      std::string word = command;
      // Permission names use dashes where commands use underscores: shell_version belongs to
      // allow-shell-version and deny-shell-version.
      for (auto& c : word) c = c == '_' ? '-' : c;
      EXPECT_EQ(name, (allow ? "allow-" : "deny-") + word);
      EXPECT_TRUE(defs.permissions.contains((allow ? "deny-" : "allow-") + word)) << name;
    }
  }
  EXPECT_EQ(actual, keys);
  // An odd number, because it is 195 pairs plus the single allow-default-urls.
  EXPECT_EQ(named, 391u);
  EXPECT_TRUE(catalogue.at("core:app").permissions.contains("allow-shell-version"));
  EXPECT_TRUE(catalogue.at("core:app").permissions.contains("deny-shell-version"));
}

TEST(PermissionCatalogue, DefinesTheDefaultSetsAndTheOpenerUrlScope) {
  const auto& catalogue = production_manifest().permission_catalogue;
  const auto& core = catalogue.at("core");
  // The core key has no commands of its own; its default set only refers to the defaults of other
  // keys, and so spells out their full names. Names inside a key's own default, as for opener
  // below, go without the key.
  EXPECT_TRUE(core.permissions.empty());
  EXPECT_EQ(core.sets.size(), 1u);
  EXPECT_EQ(core.sets.at("default"),
            (std::vector<std::string>{
                "core:path:default", "core:event:default", "core:window:default",
                "core:webview:default", "core:app:default", "core:image:default",
                "core:resources:default", "core:menu:default", "core:tray:default"}));
  EXPECT_EQ(catalogue.at("opener").default_permission,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));
  EXPECT_EQ(catalogue.at("window-state").default_permission,
            (std::vector<std::string>{"allow-filename", "allow-restore-state",
                                      "allow-save-window-state"}));
  const Permission& urls = catalogue.at("opener").permissions.at("allow-default-urls");
  EXPECT_TRUE(urls.allow.empty());
  EXPECT_TRUE(urls.deny.empty());
  EXPECT_EQ(urls.scope_allow,
            (std::vector<ScopeValue>{
                {"url", "mailto:*"}, {"url", "tel:*"}, {"url", "http://*"}, {"url", "https://*"}}));
}

// Resolves the declaration afresh, with newly compiled patterns, and compares the result with the
// table in the manifest. A change to either side alone fails here.
TEST(PermissionCatalogue, ResolvingTheGrantGivesExactlyTheCarriedTable) {
  const auto& manifest = production_manifest();
  auto contexts = make_contexts(manifest.grant_declaration, compile_remote_pattern);
  ASSERT_TRUE(contexts.ok()) << contexts.error().message;
  const auto resolved =
      resolve_grant(manifest.permission_catalogue, manifest.grant_declaration, *contexts);
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(resolved->allowed, manifest.grant.allowed);
  EXPECT_TRUE(resolved->denied.empty());
  EXPECT_TRUE(manifest.grant.denied.empty());

  // The carried table: 114 addresses, each with local, then the two origins, for "main".
  EXPECT_EQ(manifest.grant.allowed.size(), 114u);
  // A set drops duplicates, so its size shows that the 114 listed addresses are all different.
  EXPECT_EQ(std::set<std::string_view>(allowed_command_addresses().begin(),
                                       allowed_command_addresses().end())
                .size(),
            114u);
  for (const auto& [address, entries] : manifest.grant.allowed) {
    ASSERT_EQ(entries.size(), 3u) << address;
    // The order of the entries follows the order of the contexts, so it is checked by index.
    EXPECT_EQ(entries[0].context.kind, ExecutionContext::Kind::Local);
    EXPECT_EQ(entries[1].context.pattern, "https://mail.brevanto.com/*");
    EXPECT_EQ(entries[2].context.pattern, "https://mail.kestrane.com/*");
    for (const auto& entry : entries) {
      EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope.has_value());
    }
  }
}

TEST(PermissionCatalogue, ResolutionFailsOnUnknownNamesAndCycles) {
  PermissionCatalogue catalogue;
  // The two sets refer to each other, so following either one would never end without a limit.
  catalogue["a"].sets["loop"] = {"b:loop"};
  catalogue["b"].sets["loop"] = {"a:loop"};
  catalogue["a"].default_permission = {"allow-missing"};
  GrantDeclaration declaration;
  declaration.windows = {"main"};
  const std::vector<ExecutionContext> contexts = {ExecutionContext::local()};

  struct Row {
    const char* permission;
    const char* message;
  };
  // The short name allow-missing is reported with its key in front, because it is looked up in the
  // key that lists it. A cycle is reported as nesting that is too deep, and the message names the
  // set where the limit was reached, b:loop, not the one asked for.
  constexpr Row kRows[] = {
      {"nope:default", "unknown permission key nope"},
      {"a:allow-x", "unknown permission a:allow-x"},
      {"a:default", "unknown permission a:allow-missing"},
      {"a:loop", "permission b:loop nests too deeply"},
  };
  for (const auto& row : kRows) {
    declaration.permissions = {row.permission};
    const auto grant = resolve_grant(catalogue, declaration, contexts);
    ASSERT_FALSE(grant.ok()) << row.permission;
    EXPECT_EQ(grant.error().message, row.message);
  }
}

TEST(PermissionCatalogue, DeniedPermissionsGoToTheDeniedTable) {
  PermissionCatalogue catalogue;
  catalogue["core:files"].permissions["deny-remove"] = Permission{{}, {"remove"}, {}, {}};
  catalogue["core:files"].permissions["allow-read"] = Permission{{"read"}, {}, {}, {}};
  // allow-read is listed twice on purpose, to show that a repetition adds no second entry.
  catalogue["core:files"].sets["safe"] = {"allow-read", "deny-remove", "allow-read"};
  GrantDeclaration declaration;
  declaration.windows = {"main"};
  // The key itself contains a colon, so the name is what follows the last one: key core:files, set
  // safe. In addresses the service is then just files.
  declaration.permissions = {"core:files:safe"};
  const auto grant = resolve_grant(catalogue, declaration, {ExecutionContext::local()});
  ASSERT_TRUE(grant.ok()) << grant.error().message;
  ASSERT_TRUE(grant->allowed.contains("plugin:files|read"));
  EXPECT_EQ(grant->allowed.at("plugin:files|read").size(), 1u);  // named twice, resolved once
  ASSERT_TRUE(grant->denied.contains("plugin:files|remove"));
}

}  // namespace
}  // namespace brevanto::manifest
