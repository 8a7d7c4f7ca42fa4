// What of the Windows toasts runs under Wine: the Windows Runtime wrappers, the event
// handlers fed with arguments of our own, the notifier's clean failure where the toast classes
// are missing (as in Wine 8), and the identity lookup.
#include <gtest/gtest.h>

#include <objidl.h>
#include <winstring.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "services/notification/notifier.h"
#include "services/notification/toast_events_win32.h"
#include "services/notification/toast_identity.h"
#include "services/notification/winrt_win32.h"

namespace brevanto::notification::winrt {
namespace {

using namespace std::chrono_literals;

TEST(HString, KeepsTheTextExactlyAndEmptyIsNull) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  };
  const Case kCases[] = {
      {"Brevanto", u"Brevanto"},
      {"Grüße – \xF0\x9F\x93\xA8", u"Grüße – \U0001F4E8"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},  // HSTRINGs may hold NUL
      {"bad \xC3 byte", u"bad \uFFFD byte"},
  };
  for (const auto& c : kCases) {
    auto s = HString::from_utf8(c.utf8);
    ASSERT_TRUE(s.ok()) << s.error().message;
    EXPECT_EQ(s->view(), c.utf16);
    EXPECT_NE(s->get(), nullptr);
    HString moved = std::move(*s);
    EXPECT_EQ(moved.view(), c.utf16);
    EXPECT_EQ(s->get(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from is empty
  }
  auto empty = HString::from_utf8("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->get(), nullptr);
  EXPECT_EQ(empty->view(), u"");
  EXPECT_EQ(empty->to_utf8(), "");
}

TEST(WinrtErrors, TextNamesTheCode) {
  EXPECT_NE(hresult_text(REGDB_E_CLASSNOTREG).find("0x80040154"),
            std::string::npos);                                             // Wine has no text
  EXPECT_EQ(hresult_text(static_cast<HRESULT>(0xA7E10001)), "0xA7E10001");  // no system text
  const Error e = error("cannot reach X", E_ACCESSDENIED);
  EXPECT_TRUE(e.message.starts_with("cannot reach X: ")) << e.message;
  EXPECT_TRUE(e.message.ends_with("(0x80070005)")) << e.message;
  EXPECT_EQ(e.code, E_ACCESSDENIED);
}

// COM objects are destroyed through Release, never through a base pointer.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// Event arguments of our own, as the toast system would pass them.
template <class Interface>
class FakeArgs : public Interface {
 public:
  explicit FakeArgs(const winrt_ids::Iid& iid) : iid_(to_guid(iid)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) noexcept override {
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, __uuidof(IInspectable)) ||
        IsEqualGUID(iid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() noexcept override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() noexcept override { return --references; }
  HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) noexcept override { return E_NOTIMPL; }

  ULONG references = 1;  // the test's own, on the stack

 private:
  const GUID iid_;
};

class ActivatedArgs final : public FakeArgs<IToastActivatedEventArgs> {
 public:
  explicit ActivatedArgs(std::u16string arguments)
      : FakeArgs(winrt_ids::kToastActivatedEventArgs), arguments_(std::move(arguments)) {}
  HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) noexcept override {
    return WindowsCreateString(reinterpret_cast<const wchar_t*>(arguments_.data()),
                               static_cast<UINT32>(arguments_.size()), value);
  }

 private:
  std::u16string arguments_;
};

class DismissedArgs final : public FakeArgs<IToastDismissedEventArgs> {
 public:
  DismissedArgs() : FakeArgs(winrt_ids::kToastDismissedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_Reason(ToastDismissalReason* value) noexcept override {
    *value = ToastDismissalReason::TimedOut;
    return S_OK;
  }
};

class FailedArgs final : public FakeArgs<IToastFailedEventArgs> {
 public:
  FailedArgs() : FakeArgs(winrt_ids::kToastFailedEventArgs) {}
  HRESULT STDMETHODCALLTYPE get_ErrorCode(HRESULT* value) noexcept override {
    *value = E_ACCESSDENIED;
    return S_OK;
  }
};

// Collects reported outcomes.
struct Reports {
  std::mutex mutex;
  std::vector<ToastOutcome> outcomes;
  OutcomeReport report() {
    return [this](ToastOutcome o) {
      std::lock_guard lock(mutex);
      outcomes.push_back(std::move(o));
    };
  }
};

TEST(ToastEventHandlers, AnswerTheirDelegateIdAndStayAgile) {
  Reports reports;
  const auto handler = make_activated_handler(reports.report());
  const GUID own = to_guid(winrt_ids::kToastActivatedHandler);
  for (const GUID& iid : {IID_IUnknown, own, IID_IAgileObject, IID_IMarshal}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(handler.query(iid, answer), S_OK);
    EXPECT_TRUE(answer);
  }
  // Neither another event's delegate nor an inspectable: a delegate is a plain IUnknown.
  for (const GUID& iid : {to_guid(winrt_ids::kToastDismissedHandler), __uuidof(IInspectable)}) {
    ComPtr<IUnknown> answer;
    EXPECT_EQ(handler.query(iid, answer), E_NOINTERFACE);
    EXPECT_FALSE(answer);
  }
}

TEST(ToastEventHandlers, TurnEventArgumentsIntoOutcomes) {
  Reports reports;
  ActivatedArgs button(u"archive");
  ActivatedArgs body(u"");
  DismissedArgs dismissed;
  FailedArgs failed;
  {
    const auto activated = make_activated_handler(reports.report());
    EXPECT_EQ(activated->Invoke(nullptr, &button), S_OK);
    EXPECT_EQ(activated->Invoke(nullptr, &body), S_OK);
    EXPECT_EQ(activated->Invoke(nullptr, nullptr), S_OK);
    EXPECT_EQ(make_dismissed_handler(reports.report())->Invoke(nullptr, &dismissed), S_OK);
    EXPECT_EQ(make_failed_handler(reports.report())->Invoke(nullptr, &failed), S_OK);
  }
  ASSERT_EQ(reports.outcomes.size(), 5u);
  EXPECT_EQ(reports.outcomes[0].kind, ToastOutcome::Kind::Activated);
  EXPECT_EQ(reports.outcomes[0].detail, "archive");
  EXPECT_EQ(reports.outcomes[1].detail, "tap");
  EXPECT_EQ(reports.outcomes[2].detail, "tap");
  EXPECT_EQ(reports.outcomes[3].kind, ToastOutcome::Kind::Dismissed);
  EXPECT_EQ(reports.outcomes[4].kind, ToastOutcome::Kind::Failed);
  EXPECT_TRUE(reports.outcomes[4].detail.ends_with("(0x80070005)")) << reports.outcomes[4].detail;
  // Every reference the handlers took on the arguments was given back.
  EXPECT_EQ(button.references, 1u);
  EXPECT_EQ(body.references, 1u);
}

TEST(ToastEventHandlers, ReleaseFreesTheReport) {
  auto token = std::make_shared<int>(0);
  auto handler = make_failed_handler([token](ToastOutcome) {});
  EXPECT_EQ(token.use_count(), 2);
  ComPtr<IUnknown> second;
  ASSERT_EQ(handler.query(IID_IUnknown, second), S_OK);
  handler.reset();
  EXPECT_EQ(token.use_count(), 2);  // still referenced
  second.reset();
  EXPECT_EQ(token.use_count(), 1);
}

// Wine 8 registers no toast classes: the toast fails cleanly, with the system's reason, and is
// never reported shown.
TEST(SystemNotifier, MissingToastClassesFailTheToastWithTheSystemsText) {
  std::mutex mutex;
  std::condition_variable done;
  std::vector<ToastOutcome> outcomes;
  {
    auto notifier = make_system_notifier("Brevanto");
    ToastRequest request{"com.brevanto.desktop", "Hi", "", std::nullopt, {}, 7};
    notifier->show(request, nullptr);  // nobody listens: nothing to hear, nothing breaks
    notifier->withdraw(7);             // never shown: nothing to take away, nothing breaks
    for (int i = 0; i < 2; ++i) {
      notifier->show(request, [&](ToastOutcome o) {
        std::lock_guard lock(mutex);
        outcomes.push_back(std::move(o));
        done.notify_all();
      });
    }
    std::unique_lock lock(mutex);
    ASSERT_TRUE(done.wait_for(lock, 60s, [&] { return !outcomes.empty(); }));
  }  // the notifier finishes what was queued before it goes
  ASSERT_EQ(outcomes.size(), 2u);
  for (const auto& o : outcomes) {
    EXPECT_EQ(o.kind, ToastOutcome::Kind::Failed);
    EXPECT_TRUE(
        o.detail.starts_with("cannot reach Windows.UI.Notifications.ToastNotificationManager: "))
        << o.detail;
    EXPECT_NE(o.detail.find("0x80040154"), std::string::npos) << o.detail;
  }
}

// The tests run from the build tree (build/windows-cross/...): the lookup finds the
// executable's path there and answers the development identity.
TEST(ToastIdentityLookup, TheBuildTreeRunsUnderTheDevelopmentIdentity) {
  auto identity = toast_identity("com.brevanto.desktop");
  ASSERT_TRUE(identity.ok()) << identity.error().message;
  EXPECT_EQ(*identity, kDevelopmentToastIdentity);
}

// A toast notifier of our own whose setting is given.
class FakeNotifier final : public FakeArgs<IToastNotifier> {
 public:
  FakeNotifier(HRESULT hr, NotificationSetting setting)
      : FakeArgs(winrt_ids::kToastNotificationManagerStatics), hr_(hr), setting_(setting) {}
  HRESULT STDMETHODCALLTYPE Show(IToastNotification*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Hide(IToastNotification*) noexcept override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* value) noexcept override {
    if (SUCCEEDED(hr_)) *value = setting_;
    return hr_;
  }
  HRESULT STDMETHODCALLTYPE AddToSchedule(IInspectable*) noexcept override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveFromSchedule(IInspectable*) noexcept override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetScheduledToastNotifications(IInspectable**) noexcept override {
    return E_NOTIMPL;
  }

 private:
  HRESULT hr_;
  NotificationSetting setting_;
};

// A toast that could never appear fails at once rather than waiting for an event that the system
// never raises: an identity the system does not know (element not found), toasts turned off.
TEST(ToastSetting, OnlyAnEnabledKnownIdentityIsAwaited) {
  struct Case {
    HRESULT hr;
    NotificationSetting setting;
    const char* failure;  // nullptr: the toast can appear
  };
  const Case kCases[] = {
      {S_OK, NotificationSetting::Enabled, nullptr},
      {HRESULT_FROM_WIN32(ERROR_NOT_FOUND), NotificationSetting::Enabled, "toast identity"},
      {S_OK, NotificationSetting::DisabledForApplication, "turned off for this program"},
      {S_OK, NotificationSetting::DisabledForUser, "turned off for this user"},
      {S_OK, NotificationSetting::DisabledByGroupPolicy, "group policy"},
      {S_OK, NotificationSetting::DisabledByManifest, "manifest"},
  };
  for (const auto& c : kCases) {
    FakeNotifier notifier(c.hr, c.setting);
    const auto can = toasts_can_appear(notifier);
    if (!c.failure) {
      EXPECT_TRUE(can) << can.error().message;
    } else {
      ASSERT_FALSE(can) << c.failure;
      EXPECT_NE(can.error().message.find(c.failure), std::string::npos) << can.error().message;
    }
  }
}

}  // namespace
}  // namespace brevanto::notification::winrt
