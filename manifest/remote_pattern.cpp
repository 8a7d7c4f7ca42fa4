#include "manifest/remote_pattern.h"

#include <string>
#include <utility>

#include "src/base/url/url_pattern.h"

namespace brevanto::manifest {
namespace {

class WhatwgPattern final : public RemoteUrlPattern {
 public:
  explicit WhatwgPattern(url::UrlPattern pattern) : pattern_(std::move(pattern)) {}
  bool test(std::string_view url) const override { return pattern_.test(url); }

 private:
  url::UrlPattern pattern_;
};

}  // namespace

Result<std::shared_ptr<const RemoteUrlPattern>> compile_remote_pattern(std::string_view pattern) {
  // Read the pattern text, then widen what it leaves open: an empty query or fragment and an
  // empty or "/" path become "*", so that "https://host/*" admits every address on that host.
  auto parsed = url::UrlPattern::create(pattern);
  if (!parsed) return std::move(parsed).error();
  const auto wildcard_if = [](const std::string& component, bool open) {
    return open ? std::string("*") : component;
  };
  url::UrlPatternInit init;
  init.protocol = parsed->protocol();
  init.username = parsed->username();
  init.password = parsed->password();
  init.hostname = parsed->hostname();
  init.port = parsed->port();
  init.pathname =
      wildcard_if(parsed->pathname(), parsed->pathname().empty() || parsed->pathname() == "/");
  init.search = wildcard_if(parsed->search(), parsed->search().empty());
  init.hash = wildcard_if(parsed->hash(), parsed->hash().empty());
  auto widened = url::UrlPattern::create(init);
  if (!widened) return std::move(widened).error();
  return std::shared_ptr<const RemoteUrlPattern>(
      std::make_shared<WhatwgPattern>(std::move(widened).value()));
}

}  // namespace brevanto::manifest
