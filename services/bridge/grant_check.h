// The bridge's capability check on the program's grant: a call is refused when no grant entry
// applies to its caller. Whether the service and command exist is the dispatcher's own answer.
#pragma once

#include "manifest/app_manifest.h"
#include "manifest/capability_grant.h"
#include "services/bridge/builtin/groups.h"
#include "services/bridge/command_check.h"

namespace brevanto::bridge {

class GrantCheck final : public CommandCheck {
 public:
  // The grant and the directory must outlive the check.
  GrantCheck(const manifest::CapabilityGrant& grant, const ServiceDirectory& services)
      : access_(grant, services, std::string(kChannelFetchCommand)) {}

  [[nodiscard]] std::optional<std::string> refusal(std::string_view address,
                                                   const shell::Caller& caller) const override;

 private:
  manifest::AccessCheck access_;
};

// What the app and path groups answer, from the manifest and the system's known folders.
[[nodiscard]] BuiltinConfig builtin_config_from(const manifest::AppManifest& manifest,
                                                std::string shell_version);

}  // namespace brevanto::bridge
