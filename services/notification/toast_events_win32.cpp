/*
 * Receives the three events of a Windows toast (activated, dismissed, failed) and turns each into
 * a ToastOutcome for the caller's report function. One template, EventSink, implements all three
 * handlers; the argument type picks the outcome_of overload that reads the event. The make
 * functions pair each handler interface with its id and hand back an owning pointer. Separately,
 * toasts_can_appear asks a notifier whether its toasts would be shown and explains a refusal in
 * words.
 */
#include "services/notification/toast_events_win32.h"

#include <objidl.h>

#include <new>
#include <string>
#include <utility>

#include "src/base/trace.h"
#include "src/base/win32/com_object.h"

namespace brevanto::notification::winrt {
namespace {

using brevanto::win32::ComObject;

constexpr GUID kActivatedHandler = to_guid(winrt_ids::kToastActivatedHandler);
constexpr GUID kDismissedHandler = to_guid(winrt_ids::kToastDismissedHandler);
constexpr GUID kFailedHandler = to_guid(winrt_ids::kToastFailedHandler);
constexpr GUID kActivatedEventArgs = to_guid(winrt_ids::kToastActivatedEventArgs);

// The arguments arrive as a plain IInspectable and must be queried for the activated interface.
// Null arguments, a failed query, a failed read and an empty string all end the same way, as the
// action "tap"; a button press reports that button's arguments.
ToastOutcome outcome_of(IInspectable* args) {
  ComPtr<IToastActivatedEventArgs> activated;
  HString arguments;
  if (args && SUCCEEDED(args->QueryInterface(kActivatedEventArgs,
                                             reinterpret_cast<void**>(activated.put())))) {
    if (FAILED(activated->get_Arguments(arguments.put()))) arguments = HString();
  }
  std::string action = arguments.to_utf8();
  if (action.empty()) action = "tap";
  return {ToastOutcome::Kind::Activated, std::move(action)};
}

ToastOutcome outcome_of(IToastDismissedEventArgs*) { return {ToastOutcome::Kind::Dismissed, {}}; }

// The code is reset to E_FAIL when the read fails, so the message never shows a value left behind
// by a failed call.
ToastOutcome outcome_of(IToastFailedEventArgs* args) {
  HRESULT code = E_FAIL;
  if (!args || FAILED(args->get_ErrorCode(&code))) code = E_FAIL;
  return {ToastOutcome::Kind::Failed, "the toast could not be shown: " + hresult_text(code)};
}

// COM objects are destroyed through Release, never through a base pointer.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One event handler. Agile: the toast system may call it on any of its threads, so it
// answers IAgileObject and marshals by the free-threaded marshaler (an in-process pointer
// that every apartment may call directly).
template <class Handler, class Args>
class EventSink final : public ComObject<Handler> {
 public:
  static ComPtr<Handler> make(const GUID& iid, OutcomeReport report) {
    auto* sink = new EventSink(iid, std::move(report));
    // Adopting adds no reference, so the count stays at one and the returned pointer is the sole
    // owner.
    auto owned = ComPtr<Handler>::adopt(sink);  // the one reference new gave
    IUnknown* marshaler = nullptr;
    // The sink is passed as the outer object, so the marshaler becomes part of the sink's
    // identity. If creation fails the handler is still returned, only without an answer for
    // IMarshal.
    if (SUCCEEDED(CoCreateFreeThreadedMarshaler(sink->first(), &marshaler))) {
      sink->marshaler_ = marshaler;
    }
    return owned;
  }

  // Reports S_OK even when the outcome was dropped, so the toast system never sees a failure from
  // the handler.
  HRESULT STDMETHODCALLTYPE Invoke(IToastNotification*, Args* args) noexcept override {
    try {
      report_(outcome_of(args));
    } catch (...) {
      // Nothing may leave a COM call; an outcome that cannot be reported is dropped.
      trace::dropped("toast event");
    }
    return S_OK;
  }

 private:
  EventSink(const GUID& iid, OutcomeReport report)
      : ComObject<Handler>({iid}), report_(std::move(report)) {}
  ~EventSink() override {
    // This is the inner object's own reference, taken in make; it is null when the marshaler could
    // not be created.
    if (marshaler_) marshaler_->Release();
  }

  HRESULT query_other(REFIID iid, void** out) noexcept override {
    if (IsEqualGUID(iid, IID_IAgileObject)) {
      *out = this->first();
      // A pointer handed out by a query carries a reference that its receiver releases.
      this->AddRef();
      return S_OK;
    }
    if (IsEqualGUID(iid, IID_IMarshal) && marshaler_) return marshaler_->QueryInterface(iid, out);
    return E_NOINTERFACE;
  }

  // Calls may come from several threads and no lock is taken here, so the function given must
  // itself cope with that.
  const OutcomeReport report_;
  IUnknown* marshaler_ = nullptr;  // the aggregated free-threaded marshaler's inner object
};

#pragma GCC diagnostic pop

}  // namespace

ComPtr<IToastActivatedHandler> make_activated_handler(OutcomeReport report) {
  return EventSink<IToastActivatedHandler, IInspectable>::make(kActivatedHandler,
                                                               std::move(report));
}

ComPtr<IToastDismissedHandler> make_dismissed_handler(OutcomeReport report) {
  return EventSink<IToastDismissedHandler, IToastDismissedEventArgs>::make(kDismissedHandler,
                                                                           std::move(report));
}

ComPtr<IToastFailedHandler> make_failed_handler(OutcomeReport report) {
  return EventSink<IToastFailedHandler, IToastFailedEventArgs>::make(kFailedHandler,
                                                                     std::move(report));
}

// Checks before showing, since a toast that is turned off has a reason the user can be told. A
// failed read is reported apart from a disabled setting and keeps its HRESULT.
Result<void> toasts_can_appear(IToastNotifier& notifier) {
  NotificationSetting setting = NotificationSetting::Enabled;
  const HRESULT hr = notifier.get_Setting(&setting);
  if (FAILED(hr)) {
    return error("the system does not know this program's toast identity (is it installed?)", hr);
  }
  switch (setting) {
    case NotificationSetting::Enabled:
      return {};
    case NotificationSetting::DisabledForApplication:
      return make_error("toasts are turned off for this program");
    case NotificationSetting::DisabledForUser:
      return make_error("toasts are turned off for this user");
    case NotificationSetting::DisabledByGroupPolicy:
      return make_error("toasts are turned off by group policy");
    case NotificationSetting::DisabledByManifest:
      return make_error("toasts are turned off by the program's manifest");
  }
  // Reached only for a value outside the cases above; the number goes into the message so that it
  // can still be identified.
  return make_error("toasts cannot appear (setting " + std::to_string(static_cast<int>(setting)) +
                    ")");
}

}  // namespace brevanto::notification::winrt
