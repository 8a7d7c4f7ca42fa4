// The setup step's part that decides: the start URL and the description of the main window
// that the window shell makes. The shell applies the description; nothing here touches a window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/base/url/url.h"
#include "src/navigation/navigation_policy.h"
#include "src/opener/external_opener.h"
#include "src/opener/new_window_handler.h"
#include "src/shell/window.h"

namespace brevanto::setup {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kMainWindowTitle = "Brevanto";
inline constexpr std::string_view kStartPath = "/mail/INBOX";

// The application origin with every trailing "/" removed, then "/mail/INBOX", parsed.
[[nodiscard]] Result<url::Url> start_url(std::string_view application_origin);

struct MainWindowDescription {
  std::string label;
  std::string title;       // fixed: the frame never follows the page's document title
  url::Url start_url;      // loaded as a remote address, never the local page
  shell::Size inner_size;  // logical pixels; the shell scales by the display's factor
  shell::Size minimum_inner_size;
  bool centered = true;  // on the primary display's work area, counting the frame
  // The handlers the web view owns for its lifetime.
  std::shared_ptr<navigation::NavigationPolicy> navigation;
  std::shared_ptr<opener::NewWindowHandler> new_window;
};

// Steps 1 to 4 of the setup: the start URL (its parse error is returned, and no window is
// made), the policy with its own copy of the application host, the new-window handler.
[[nodiscard]] Result<MainWindowDescription> describe_main_window(
    std::string_view application_origin, std::string_view local_scheme,
    std::shared_ptr<opener::ExternalOpener> opener);

}  // namespace brevanto::setup
