// Raises one notification through the program's own Linux notifier, as the notification service
// does for the page: sent by the product name, under the application identifier. Returns once
// the notification server has taken it (the notifier's thread finishes its work before it ends).
//   notify_probe TITLE BODY
#include <cstdio>
#include <string>

#include "manifest/app_manifest.h"
#include "services/notification/notifier.h"

int main(int argc, char** argv) {
  using namespace brevanto;
  if (argc != 3) {
    std::fprintf(stderr, "usage: notify_probe TITLE BODY\n");
    return 2;
  }
  bool failed = false;
  {
    const auto notifier = notification::make_system_notifier(std::string(manifest::kProductName));
    notification::ToastRequest request{
        std::string(manifest::kIdentifier), argv[1], argv[2], std::string("Default"), {}};
    notifier->show(request, [&failed](notification::ToastOutcome outcome) {
      if (outcome.kind == notification::ToastOutcome::Kind::Failed) {
        std::fprintf(stderr, "notify_probe: %s\n", outcome.detail.c_str());
        failed = true;
      }
    });
  }
  return failed ? 1 : 0;
}
