#include "services/bridge/grant_check.h"

#include "src/platform/known_folders.h"

namespace brevanto::bridge {

static_assert(kChannelFetchCommand == std::string_view(manifest::kChannelFetchAddress),
              "the bridge and the grant must agree on the channel-fetch address");

std::optional<std::string> GrantCheck::refusal(std::string_view address,
                                               const shell::Caller& caller) const {
  // The channel fetch only hands a page what native code already sent it: never refused.
  if (address == kChannelFetchCommand) return std::nullopt;
  std::lock_guard lock(mutex_);
  if (!kept_ || kept_->url != caller.document_url || kept_->window_label != caller.window_label ||
      kept_->webview_label != caller.webview_label) {
    kept_ = Document{caller.window_label, caller.webview_label, caller.document_url, {}};
  }
  if (const auto kept = kept_->answers.find(address); kept != kept_->answers.end()) {
    return kept->second;
  }
  const manifest::CallSite site{caller.window_label, caller.webview_label, caller.document_url};
  std::optional<std::string> answer;
  if (access_.applying_entries(address, site).empty()) answer = manifest::not_allowed_text(address);
  if (kept_->answers.size() < kKeptAnswers) kept_->answers.emplace(address, answer);
  return answer;
}

void GrantCheck::document_started(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  if (kept_ && kept_->webview_label == webview_label) kept_.reset();
}

BuiltinConfig builtin_config_from(const manifest::AppManifest& manifest,
                                  std::string shell_version) {
  const auto known = [](platform::KnownFolder which) {
    return [which]() -> Result<std::string> {
      auto path = platform::system_known_folders().get(which);
      if (!path) return std::move(path).error();
      return path->string();
    };
  };
  const auto kind = manifest::packaging_kind();
  BuiltinConfig config;
  config.app = AppIdentity{
      .name = manifest.package.name,
      .version = manifest.package.version.to_string(),
      .identifier = manifest.identity.identifier,
      .bundle_type =
          kind ? std::optional<std::string>(std::string(manifest::packaging_kind_name(*kind)))
               : std::nullopt,
      .shell_version = std::move(shell_version),
  };
  config.folders = UserFolders{
      .roaming_app_data = known(platform::KnownFolder::RoamingData),
      .local_app_data = known(platform::KnownFolder::LocalData),
      .cache_data = known(platform::KnownFolder::Cache),
      .identifier = manifest.identity.identifier,
  };
  return config;
}

}  // namespace brevanto::bridge
