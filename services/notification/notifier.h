// The system's toast facility, behind one small interface: hand it a toast, hear back once how
// the toast ended. One implementation per platform (notifier_<platform>.cpp).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/notification/toast.h"

namespace brevanto::notification {

struct ToastOutcome {
  enum class Kind {
    Activated,  // the user clicked the toast or one of its buttons
    Dismissed,  // closed by the user, timed out, or withdrawn by the system
    Failed,     // the toast could not be shown
  };
  Kind kind = Kind::Failed;
  // Activated: the action id ("tap" for the body, a button's arguments for a button).
  // Failed: the system's error text.
  std::string detail;
};

using OutcomeHandler = std::function<void(ToastOutcome)>;

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Hands the toast to the system and returns without waiting for it to appear. A handler,
  // when given, is called at most once, from any thread (possibly before show returns); a
  // notifier that can no longer deliver an outcome destroys the handler uncalled. Without a
  // handler the outcome is discarded.
  virtual void show(const ToastRequest& request, OutcomeHandler on_outcome) = 0;
};

// The notifier of this system. `app_name` is the name the system shows as the sender.
[[nodiscard]] std::shared_ptr<Notifier> make_system_notifier(std::string app_name);

}  // namespace brevanto::notification
