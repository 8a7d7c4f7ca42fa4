/*
 * Turns the application origin into a start URL and builds the main window's description around
 * it. Parsing comes first because the navigation policy takes its host from the parsed URL, and a
 * parse error returns before a gate or handler is made. Both handlers share the opener and the
 * gate.
 */
#include "src/setup/main_window.h"

namespace brevanto::setup {

Result<url::Url> start_url(std::string_view application_origin) {
  std::string text(application_origin);
  while (!text.empty() && text.back() == '/') text.pop_back();
  text += kStartPath;
  return url::Url::parse(text);
}

Result<MainWindowDescription> describe_main_window(std::string_view application_origin,
                                                   std::string_view local_scheme,
                                                   std::shared_ptr<opener::ExternalOpener> opener) {
  auto start = start_url(application_origin);
  if (!start) return std::move(start).error();
  // One quiet period for everything the window hands over.
  auto gate = std::make_shared<opener::HandOverGate>();
  MainWindowDescription description{
      .label = std::string(kMainWindowLabel),
      .title = std::string(kMainWindowTitle),
      .start_url = *start,
      .inner_size = {1280, 820},
      .minimum_inner_size = {900, 600},
      .centered = true,
      .navigation = std::make_shared<navigation::NavigationPolicy>(
          start->hostname(), std::string(local_scheme), opener, gate),
      .new_window = std::make_shared<opener::NewWindowHandler>(opener, gate),
  };
  return description;
}

}  // namespace brevanto::setup
