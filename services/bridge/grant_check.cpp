/*
 * Decides from the capability grant whether a caller may make a call, and remembers the answers
 * for one document at a time. Both refusal and admits_caller lock the mutex, get the current
 * record from kept_for and compute only what it lacks; document_started discards the record. The
 * last function is separate from this and fills the configuration of the built-in groups from the
 * manifest and the known folders.
 */
#include "services/bridge/grant_check.h"

#include <algorithm>

#include "src/base/glob.h"
#include "src/platform/known_folders.h"

namespace brevanto::bridge {

namespace {

bool any_glob_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const std::string& p) { return glob_match(p, label); });
}

}  // namespace

static_assert(kChannelFetchCommand == std::string_view(manifest::kChannelFetchAddress),
              "the bridge and the grant must agree on the channel-fetch address");

std::optional<std::string> GrantCheck::refusal(std::string_view address,
                                               const shell::Caller& caller) const {
  // The channel fetch only hands a page what native code already sent it: never refused.
  if (address == kChannelFetchCommand) return std::nullopt;
  std::lock_guard lock(mutex_);
  // The reference points into kept_, so it is valid only while the lock is held; another caller's
  // kept_for may replace the record.
  Document& kept = kept_for(caller);
  // A kept answer may itself be empty, which means allowed. Presence in the map, not the value,
  // shows that the address was checked before.
  if (const auto found = kept.answers.find(address); found != kept.answers.end()) {
    return found->second;
  }
  const manifest::CallSite site{caller.window_label, caller.webview_label, caller.document_url};
  std::optional<std::string> answer;
  if (access_.applying_entries(address, site).empty()) answer = manifest::not_allowed_text(address);
  // With 64 answers kept, a further address is still checked correctly but anew on each call.
  // Nothing is evicted, so the first 64 stay until the record is replaced.
  if (kept.answers.size() < kKeptAnswers) kept.answers.emplace(address, answer);
  return answer;
}

bool GrantCheck::admits_caller(const shell::Caller& caller) const {
  std::lock_guard lock(mutex_);
  Document& kept = kept_for(caller);
  if (kept.admitted) return *kept.admitted;
  const bool local = manifest::is_local_document(caller.document_url);
  bool admitted = false;
  for (const auto& [address, entries] : grant_.allowed) {
    for (const auto& entry : entries) {
      // One matching label is enough, in either list, but the document must be admitted as well.
      // An empty pattern list matches nothing: an entry with windows "main" and no webviews
      // applies through the window label alone.
      const bool labels = any_glob_matches(entry.webviews, caller.webview_label) ||
                          any_glob_matches(entry.windows, caller.window_label);
      if (labels && entry.context.admits(local, caller.document_url)) {
        admitted = true;
        break;
      }
    }
    // The inner break leaves only the entry loop; this one ends the walk over addresses.
    if (admitted) break;
  }
  kept.admitted = admitted;
  return admitted;
}

GrantCheck::Document& GrantCheck::kept_for(const shell::Caller& caller) const {
  // All three values must match, because the grant's answer depends on each. Two documents that
  // call in turn replace each other's record every time.
  if (!kept_ || kept_->url != caller.document_url || kept_->window_label != caller.window_label ||
      kept_->webview_label != caller.webview_label) {
    kept_ = Document{caller.window_label, caller.webview_label, caller.document_url, {}, {}};
  }
  return *kept_;
}

void GrantCheck::document_started(std::string_view webview_label) const {
  std::lock_guard lock(mutex_);
  if (kept_ && kept_->webview_label == webview_label) kept_.reset();
}

BuiltinConfig builtin_config_from(const manifest::AppManifest& manifest,
                                  std::string shell_version) {
  const auto known = [](platform::KnownFolder which) {
    // The folder is looked up when the callable runs, not here, so a folder that cannot be found
    // fails that one request and not the building of the configuration.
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
