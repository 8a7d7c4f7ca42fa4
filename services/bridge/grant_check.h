// The bridge's capability check on the program's grant: a call is refused when no grant entry
// applies to its caller. Whether the service and command exist is the dispatcher's own answer.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/app_manifest.h"
#include "manifest/capability_grant.h"
#include "services/bridge/builtin/groups.h"
#include "services/bridge/command_check.h"
#include "src/base/table_sizes.h"

namespace brevanto::bridge {

//
// The grant is fixed for the run, so its answer is a function of the address, the two labels and
// the document's address alone. A page calls a few addresses many times from one document: the
// answers are kept for the last document asked about, keyed by its exact address text and
// labels (so that they can never answer for another document), and forgotten when another
// document calls or its web view commits a new one.
class GrantCheck final : public CommandCheck {
 public:
  // The grant and the directory must outlive the check.
  GrantCheck(const manifest::CapabilityGrant& grant, const ServiceDirectory& services)
      : grant_(grant), access_(grant, services, std::string(kChannelFetchCommand)) {}

  [[nodiscard]] std::optional<std::string> refusal(std::string_view address,
                                                   const shell::Caller& caller) const override;
  // Whether any allowing entry of the grant applies to the caller's labels and document.
  [[nodiscard]] bool admits_caller(const shell::Caller& caller) const override;
  void document_started(std::string_view webview_label) const override;

  // Answers kept for one document at most; further addresses are checked each time.
  static constexpr std::size_t kKeptAnswers = 64;

 private:
  struct Document {
    std::string window_label;
    std::string webview_label;
    std::string url;
    std::map<std::string, std::optional<std::string>, std::less<>> answers;
    std::optional<bool> admitted;  // admits_caller's answer, once asked
  };
  // The kept answers of this caller's document, made anew for another document. Holds mutex_.
  Document& kept_for(const shell::Caller& caller) const;

  const manifest::CapabilityGrant& grant_;
  manifest::AccessCheck access_;
  mutable std::mutex mutex_;
  mutable std::optional<Document> kept_;
  table_sizes::TableSize kept_size_{"grant.kept_answers", [this] {
                                      std::lock_guard lock(mutex_);
                                      return kept_ ? kept_->answers.size() : std::size_t{0};
                                    }};
};

// What the app and path groups answer, from the manifest and the system's known folders.
[[nodiscard]] BuiltinConfig builtin_config_from(const manifest::AppManifest& manifest,
                                                std::string shell_version);

}  // namespace brevanto::bridge
