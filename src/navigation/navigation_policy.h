// Decides, for each top-level navigation of the main window, whether the page may go there
// inside the window. The window stays on the mail application and on the sign-in pages it sends
// the user to; every other address goes to the user's own programs and the window stays put.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "src/base/url/url.h"
#include "src/opener/external_opener.h"
#include "src/opener/hand_over.h"
#include "src/shell/decisions.h"

namespace brevanto::navigation {

// Sign-in hosts of Microsoft's identity service, compared exactly in this order.
inline constexpr std::array<std::string_view, 7> kSignInHosts = {
    "login.microsoftonline.com",  // work and school accounts
    "login.microsoft.com",        // work and school accounts, second host
    "login.live.com",             // personal accounts
    "account.live.com",           // personal account pages
    "account.microsoft.com",      // account management
    "aadcdn.msftauth.net",        // scripts and images of the sign-in pages
    "aadcdn.msauth.net",          // the same, second content-delivery host
};

// Organisations' own federation sign-in servers serve their pages under this path marker.
inline constexpr std::string_view kFederationPathMarker = "/adfs/";

using Decision = shell::NavigationDecision;

// The decision alone, with nothing opened: scheme table, application host, sign-in hosts,
// federation path, refuse. `local_scheme` is the shell's scheme for the program's own assets.
[[nodiscard]] Decision judge(const url::Url& url, std::string_view application_host,
                             std::string_view local_scheme) noexcept;

class NavigationPolicy {
 public:
  // `gate` is shared with the window's new-window handler; none: a gate of its own.
  NavigationPolicy(std::string application_host, std::string local_scheme,
                   std::shared_ptr<opener::ExternalOpener> opener,
                   std::shared_ptr<opener::HandOverGate> gate = nullptr)
      : application_host_(std::move(application_host)),
        local_scheme_(std::move(local_scheme)),
        opener_(std::move(opener)),
        gate_(gate ? std::move(gate) : std::make_shared<opener::HandOverGate>()) {}

  // Allow, or refuse; a refused address goes to the opener (its error dropped) when the
  // hand-over gate lets it, given who asked.
  [[nodiscard]] Decision decide(const url::Url& url, const opener::HandOverFacts& facts = {}) const;

  [[nodiscard]] const std::string& application_host() const { return application_host_; }

 private:
  std::string application_host_;
  std::string local_scheme_;
  std::shared_ptr<opener::ExternalOpener> opener_;
  std::shared_ptr<opener::HandOverGate> gate_;
};

}  // namespace brevanto::navigation
