// The system's toast facility, behind one small interface: hand it a toast, hear back once how
// the toast ended. One implementation per platform (notifier_<platform>.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "services/notification/toast.h"

namespace brevanto::notification {

struct ToastOutcome {
  enum class Kind;
  ToastOutcome() = default;
  ToastOutcome(Kind k, std::string d = {}, std::string token = {})
      : kind(k), detail(std::move(d)), activation_token(std::move(token)) {}

  enum class Kind {
    Shown,      // on the screen (or in the system's list); the toast's end is still to come
    Activated,  // the user clicked the toast or one of its buttons
    Dismissed,  // closed by the user, timed out, or withdrawn by the system
    Failed,     // the toast could not be shown
  };
  Kind kind = Kind::Failed;
  // Activated: the action id ("tap" for the body, a button's arguments for a button).
  // Failed: the system's error text.
  std::string detail;
  // Activated: the token with which the system lets the clicked program come forward (the
  // desktop's activation token); empty when the system gives none.
  std::string activation_token;
};

using OutcomeHandler = std::function<void(ToastOutcome)>;

class Notifier {
 public:
  virtual ~Notifier() = default;

  // Hands the toast to the system and returns without waiting for it to appear. A handler,
  // when given, may hear Shown once, and then at most once how the toast ended (Activated,
  // Dismissed or Failed), from any thread (possibly before show returns); a notifier that can
  // no longer deliver an outcome destroys the handler uncalled. Without a handler the outcome
  // is discarded.
  virtual void show(const ToastRequest& request, OutcomeHandler on_outcome) = 0;

  // Takes the toasts raised with this `ToastRequest::id` off the screen and out of the
  // system's list, if they are still there; their handlers then hear Dismissed. A system that
  // cannot withdraw toasts leaves them where they are.
  virtual void withdraw(std::int32_t id) { static_cast<void>(id); }
};

// The notifier of this system. `app_name` is the name the system shows as the sender.
[[nodiscard]] std::shared_ptr<Notifier> make_system_notifier(std::string app_name);

}  // namespace brevanto::notification
