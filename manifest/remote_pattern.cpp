#include "manifest/remote_pattern.h"

#include <cctype>
#include <string>

namespace brevanto::manifest {
namespace {

// Interim matcher until the WHATWG URL Pattern code is available: accepts the pattern
// "<scheme>://<host>[:<port>]/*" and admits URLs with exactly that scheme and authority.
class OriginPattern final : public RemoteUrlPattern {
 public:
  explicit OriginPattern(std::string origin) : origin_(std::move(origin)) {}
  bool test(std::string_view url) const override {
    if (url.size() < origin_.size()) return false;
    for (std::size_t i = 0; i < origin_.size(); ++i) {
      if (std::tolower(static_cast<unsigned char>(url[i])) != origin_[i]) return false;
    }
    const auto rest = url.substr(origin_.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
  }

 private:
  std::string origin_;  // lower case
};

}  // namespace

Result<std::shared_ptr<const RemoteUrlPattern>> compile_remote_pattern(std::string_view pattern) {
  if (!pattern.ends_with("/*") || pattern.find("://") == std::string_view::npos) {
    return make_error("unsupported URL pattern");
  }
  std::string origin(pattern.substr(0, pattern.size() - 2));
  for (auto& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return std::shared_ptr<const RemoteUrlPattern>(std::make_shared<OriginPattern>(origin));
}

}  // namespace brevanto::manifest
