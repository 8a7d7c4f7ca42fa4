// The handlers a raised toast's three events call: Activated, Dismissed and Failed, each a
// COM object of our own that turns the event's arguments into a ToastOutcome and reports it.
// Windows only.
#pragma once

#include <functional>

#include "services/notification/notifier.h"
#include "services/notification/toast_winrt_win32.h"
#include "services/notification/winrt_win32.h"

namespace brevanto::notification::winrt {

// Called from the toast system's threads; must not throw (what it throws is dropped).
using OutcomeReport = std::function<void(ToastOutcome)>;

// Activated: the arguments of the pressed button, or "tap" for the toast's body (whose
// arguments are empty: the toast document sets no launch arguments).
[[nodiscard]] ComPtr<IToastActivatedHandler> make_activated_handler(OutcomeReport report);
// Dismissed, whatever the reason (the user, the application, a time-out).
[[nodiscard]] ComPtr<IToastDismissedHandler> make_dismissed_handler(OutcomeReport report);
// Failed, with the system's text for the event's error code.
[[nodiscard]] ComPtr<IToastFailedHandler> make_failed_handler(OutcomeReport report);

// Whether a toast shown through `notifier` can appear at all. The system drops a toast without
// raising any of its events when it does not know the program's identity (no Start-menu
// shortcut carries it, as when the program runs outside its installed folder) or when toasts
// are turned off for the program; such a toast is reported as failed before it is shown,
// instead of being awaited for ever.
[[nodiscard]] Result<void> toasts_can_appear(IToastNotifier& notifier);

}  // namespace brevanto::notification::winrt
