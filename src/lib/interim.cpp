#include "src/lib/interim.h"

#include <algorithm>
#include <array>
#include <optional>
#include <cstdlib>

namespace brevanto::lib::interim {

namespace {

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string path;
};

// Splits an address in standard form (as the web engine reports it). Not a URL parser.
std::optional<UrlParts> split(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  UrlParts parts;
  parts.scheme = std::string(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == '[') {
      authority = authority.substr(0, authority.find(']') + 1);
    } else if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    parts.host = std::string(authority);
  }
  parts.path = std::string(rest.substr(0, rest.find_first_of("?#")));
  return parts;
}

constexpr std::array<std::string_view, 7> kSignInHosts = {
    "login.microsoftonline.com", "login.windows.net",  "login.live.com",
    "account.live.com",          "account.microsoft.com", "aadcdn.msftauth.net",
    "aadcdn.msauth.net"};

shell::NavigationDecision judge(std::string_view url, const std::string& app_host) {
  const auto parts = split(url);
  if (!parts) return shell::NavigationDecision::Allow;
  const auto& s = parts->scheme;
  bool allowed = false;
  if (s == "data" || s == "blob" || s == "about" || s == shell::kLocalScheme) {
    allowed = true;
  } else if (s == "http" || s == "https") {
    allowed = parts->host == app_host ||
              std::find(kSignInHosts.begin(), kSignInHosts.end(), parts->host) != kSignInHosts.end() ||
              parts->path.find("/adfs/") != std::string::npos;
  }
  if (allowed) return shell::NavigationDecision::Allow;
  (void)open_with_default_program(url);
  return shell::NavigationDecision::Refuse;
}

}  // namespace

std::string local_data_folder() {
  std::string base;
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    base = ".";
  }
  return base + "/com.brevanto.desktop";
}

Result<void> setup_main_window(shell::WindowShell& shell, std::string_view origin) {
  std::string start(origin);
  while (!start.empty() && start.back() == '/') start.pop_back();
  start += "/mail/INBOX";
  const auto parts = split(start);
  if (!parts || parts->host.empty() || parts->host.find_first_of(" <>^|%") != std::string::npos) {
    return make_error("invalid URL: " + start);
  }
  shell::WindowSpec spec;
  spec.label = "main";
  spec.url = start;
  spec.title = "Brevanto";
  spec.inner_size = {1280, 820};
  spec.min_inner_size = shell::Size{900, 600};
  spec.navigation_handler = [host = parts->host](std::string_view url) { return judge(url, host); };
  spec.new_window_handler = [](const shell::NewWindowRequest& request) {
    (void)open_with_default_program(request.url);
    return shell::NewWindowDecision::Deny;
  };
  auto window = shell.create_window(std::move(spec));
  if (!window) return std::move(window).error();
  return {};
}

}  // namespace brevanto::lib::interim
