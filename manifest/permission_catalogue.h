// The permission catalogue: the named permissions of every service, from which the capability
// grant is resolved, and the grant as declared.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/capability_grant.h"
#include "src/base/result.h"

namespace brevanto::manifest {

struct ScopeValue {
  std::string key;
  std::string value;
  friend bool operator==(const ScopeValue&, const ScopeValue&) = default;
};

struct Permission {
  std::vector<std::string> allow;  // command names
  std::vector<std::string> deny;
  std::vector<ScopeValue> scope_allow;
  std::vector<ScopeValue> scope_deny;
  friend bool operator==(const Permission&, const Permission&) = default;
};

// One catalogue key's definitions. Names inside are relative to the key ("allow-notify") or
// fully qualified ("core:path:default").
struct ServicePermissions {
  std::vector<std::string> default_permission;  // the "default" permission: permission names
  std::map<std::string, Permission, std::less<>> permissions;
  std::map<std::string, std::vector<std::string>, std::less<>> sets;
};

// Catalogue key ("core:window", "notification") -> definitions. The service name that the
// bridge dispatches on is the key without "core:".
using PermissionCatalogue = std::map<std::string, ServicePermissions, std::less<>>;

// The grant as declared: label patterns, contexts and the permissions it names.
struct GrantDeclaration {
  std::string identifier;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local = true;
  std::vector<std::string> remote_patterns;
  std::vector<std::string> permissions;
};

// The service name of a catalogue key.
[[nodiscard]] std::string_view service_of_key(std::string_view key);

// The permission catalogue of this program's services.
[[nodiscard]] PermissionCatalogue make_permission_catalogue();

// This program's only grant, for the two origins it is built for.
[[nodiscard]] GrantDeclaration make_grant_declaration(std::string_view app_origin,
                                                      std::string_view second_mail_origin);

// The execution contexts of a declaration, in order: local (when allowed), then each remote
// pattern in the declared order. Fails when a pattern does not compile.
[[nodiscard]] Result<std::vector<ExecutionContext>> make_contexts(
    const GrantDeclaration& declaration, const RemotePatternCompiler& compile);

// Resolves a declaration against the catalogue: every named permission expanded (sets to their
// members, "default" to the default permission, recursively), and one entry per context for
// each allowed or denied command. Fails on a name the catalogue does not define or a cycle.
[[nodiscard]] Result<CapabilityGrant> resolve_grant(const PermissionCatalogue& catalogue,
                                                    const GrantDeclaration& declaration,
                                                    const std::vector<ExecutionContext>& contexts);

// The allowed-command table that this program carries: the resolved grant, written out.
// Every address gets one entry per context, with the declaration's label patterns.
[[nodiscard]] CapabilityGrant allowed_command_table(const GrantDeclaration& declaration,
                                                    const std::vector<ExecutionContext>& contexts);

// The addresses of the table above, in service order.
[[nodiscard]] const std::vector<std::string_view>& allowed_command_addresses();

}  // namespace brevanto::manifest
