/*
 * Turns the main window's description into a shell window specification and asks the shell to
 * create it. The opener service found in the shell goes into the description, whose two handlers
 * then answer the window's navigation and new-window requests. Failures to describe or create the
 * window are returned to the caller.
 */
#include "src/lib/main_window_setup.h"

#include "src/lib/fatal.h"
#include "src/opener/opener_service.h"
#include "src/setup/main_window.h"

namespace brevanto::lib {

Result<void> create_main_window(shell::WindowShell& shell, std::string_view application_origin) {
  auto* opener = shell.service_as<opener::OpenerService>(opener::OpenerService::kName);
  if (!opener) fatal_error("the opener service is not registered");
  auto description =
      setup::describe_main_window(application_origin, shell::kLocalScheme, opener->opener());
  if (!description) return std::move(description).error();

  shell::WindowSpec spec;
  spec.label = description->label;
  spec.title = description->title;
  spec.url = description->start_url.href();
  spec.inner_size = description->inner_size;
  spec.min_inner_size = description->minimum_inner_size;
  // No position: the shell centres the window on the primary display's work area.
  spec.navigation_handler = [policy =
                                 description->navigation](const shell::NavigationRequest& request) {
    // Who asked and whether the user acted affect only whether a refused address is opened
    // outside, not the decision itself.
    return policy->decide(request.url,
                          opener::HandOverFacts{request.requester, request.user_action});
  };
  // Captures its own copy of the pointer, since description is gone when this function returns.
  spec.new_window_handler = [handler =
                                 description->new_window](const shell::NewWindowRequest& request) {
    return handler->handle(request.url,
                           opener::HandOverFacts{request.requester, request.user_action});
  };
  auto window = shell.create_window(std::move(spec));
  if (!window) return std::move(window).error();
  return {};
}

}  // namespace brevanto::lib
