#include "src/navigation/navigation_policy.h"

#include <algorithm>

namespace brevanto::navigation {

Decision judge(const url::Url& url, std::string_view application_host,
               std::string_view local_scheme) noexcept {
  // 1. Scheme, compared exactly (parsing has already lower-cased it).
  const std::string_view scheme = url.scheme();
  if (scheme == "data" || scheme == "blob" || scheme == "about" || scheme == local_scheme) {
    return Decision::Allow;
  }
  if (scheme != "http" && scheme != "https") return Decision::Refuse;

  // 2. The application host, and 3. the sign-in hosts: the whole host text, no sub-domains.
  if (url.has_host()) {
    const std::string host = url.hostname();
    if (host == application_host) return Decision::Allow;
    if (std::find(kSignInHosts.begin(), kSignInHosts.end(), host) != kSignInHosts.end()) {
      return Decision::Allow;
    }
  }

  // 4. Federation sign-in pages, on any host; the path only, never the query or fragment.
  if (url.pathname().find(kFederationPathMarker) != std::string::npos) return Decision::Allow;

  return Decision::Refuse;
}

Decision NavigationPolicy::decide(const url::Url& url, const opener::HandOverFacts& facts) const {
  const Decision decision = judge(url, application_host_, local_scheme_);
  if (decision == Decision::Refuse && gate_->decide(url, facts) == opener::HandOver::Open) {
    // Failures (no program registered, the system refusing) are dropped: the page stays where
    // it was and nothing is shown.
    (void)opener_->open(url.href());
  }
  return decision;
}

}  // namespace brevanto::navigation
