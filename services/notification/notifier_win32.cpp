// Windows toasts (WinRT Windows.UI.Notifications) are not built yet: every toast fails, which
// the service drops as it drops every failure of the toast system.
#include "services/notification/notifier.h"

namespace brevanto::notification {
namespace {

class UnsupportedNotifier final : public Notifier {
 public:
  void show(const ToastRequest&, OutcomeHandler on_outcome) override {
    if (on_outcome) {
      on_outcome(
          {ToastOutcome::Kind::Failed, "toast notifications are not supported in this build"});
    }
  }
};

}  // namespace

std::shared_ptr<Notifier> make_system_notifier(std::string) {
  return std::make_shared<UnsupportedNotifier>();
}

}  // namespace brevanto::notification
