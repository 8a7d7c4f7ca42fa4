// Windows toasts through the Windows Runtime's toast classes (Windows.UI.Notifications),
// called through our own interface declarations (toast_winrt_win32.h).
//
// One thread of the notifier's own joins the multithreaded apartment for the notifier's whole
// life and makes every call that raises a toast, so the apartment (and with it every toast
// still on screen) outlives the callers' threads. A toast whose outcome somebody awaits stays
// referenced, with its three event handlers attached, until its first event: the toast system
// calls the handler on a thread of its own, the outcome goes to the waiting handler at once,
// and the toast's release is queued back to the notifier's thread.
//
// Each toast carries its notification's id as its tag (in a group of the page's toasts), so
// that a withdrawal finds it again: hidden from the screen if it is awaited, and removed from
// the notification centre.
#include <windows.h>

#include <roapi.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "services/notification/notifier.h"
#include "services/notification/toast_events_win32.h"
#include "services/notification/toast_winrt_win32.h"
#include "services/notification/winrt_win32.h"
#include "src/base/text.h"
#include "src/base/thread.h"
#include "src/base/trace.h"

namespace brevanto::notification {
namespace {

using winrt::ComPtr;
using winrt::HString;

// The group of every toast the page raises, beside the tag that names its notification.
constexpr std::u16string_view kToastGroup = u"page";
// How many shown notifications are remembered for a withdrawal; the oldest go first.
constexpr std::size_t kRememberedToasts = 256;

// The system's major version number. GetVersionEx answers 6.2 to a program whose manifest
// declares no compatibility with later systems (ours declares none), so ask ntdll directly.
int system_major_version() noexcept {
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
    const auto get_version = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (get_version && get_version(&info) == 0) return static_cast<int>(info.dwMajorVersion);
  }
  return kToastGenericMinMajor;  // every system with toasts has the call; assume a new one
}

template <class T>
Result<ComPtr<T>> activation_factory(std::u16string_view class_name, const winrt_ids::Iid& iid) {
  auto name = HString::make(class_name);
  if (!name) return std::move(name).error();
  ComPtr<T> factory;
  const HRESULT hr = RoGetActivationFactory(name->get(), winrt::to_guid(iid),
                                            reinterpret_cast<void**>(factory.put()));
  if (FAILED(hr)) return winrt::error("cannot reach " + text::utf16_to_utf8(class_name), hr);
  return factory;
}

// The toast document as the system's XML document object.
Result<ComPtr<winrt::IXmlDocument>> load_document(const std::string& xml) {
  auto class_name = HString::make(winrt_ids::kXmlDocumentClass);
  if (!class_name) return std::move(class_name).error();
  ComPtr<IInspectable> instance;
  HRESULT hr = RoActivateInstance(class_name->get(), instance.put());
  if (FAILED(hr)) return winrt::error("cannot create Windows.Data.Xml.Dom.XmlDocument", hr);
  ComPtr<winrt::IXmlDocumentIO> loader;
  hr = instance.query(winrt::to_guid(winrt_ids::kXmlDocumentIO), loader);
  if (FAILED(hr)) return winrt::error("XmlDocument has no IXmlDocumentIO", hr);
  auto text = HString::from_utf8(xml);
  if (!text) return std::move(text).error();
  hr = loader->LoadXml(text->get());
  if (FAILED(hr)) return winrt::error("the toast document was rejected", hr);
  ComPtr<winrt::IXmlDocument> document;
  hr = instance.query(winrt::to_guid(winrt_ids::kXmlDocument), document);
  if (FAILED(hr)) return winrt::error("XmlDocument has no IXmlDocument", hr);
  return document;
}

// The notifier thread's queue. Shared with the toast system's threads, which queue the
// release of ended toasts; once stopped it takes nothing more.
class Mailbox {
 public:
  bool post(std::function<void()> work) {
    {
      std::lock_guard lock(mutex_);
      if (stopped_) return false;
      queue_.push_back(std::move(work));
    }
    wake_.notify_one();
    return true;
  }

  // The next work; nothing once stopped and empty.
  std::optional<std::function<void()>> take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopped_ || !queue_.empty(); });
    if (queue_.empty()) return std::nullopt;
    auto work = std::move(queue_.front());
    queue_.pop_front();
    return work;
  }

  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopped_ = false;
};

// A raised toast whose outcome somebody awaits.
struct PendingToast {
  // The first outcome takes the handler; later events find it gone.
  void finish(ToastOutcome outcome) {
    OutcomeHandler taken;
    {
      std::lock_guard lock(mutex);
      taken = std::exchange(handler, nullptr);
    }
    if (taken) taken(std::move(outcome));
  }

  // Takes the handler uncalled (it is destroyed by the caller, outside the lock).
  OutcomeHandler take() {
    std::lock_guard lock(mutex);
    return std::exchange(handler, nullptr);
  }

  // The toast is on the screen; the handler stays for its end.
  void report_shown() {
    OutcomeHandler copy;
    {
      std::lock_guard lock(mutex);
      copy = handler;
    }
    if (copy) copy({ToastOutcome::Kind::Shown});
  }

  std::mutex mutex;
  OutcomeHandler handler;
  std::int32_t notification_id = 0;
  // Owned by the notifier's thread.
  ComPtr<winrt::IToastNotification> toast;
  std::optional<EventRegistrationToken> activated, dismissed, failed;
};

class WinrtNotifier final : public Notifier {
 public:
  WinrtNotifier() : thread_([this] { run(); }) {}

  ~WinrtNotifier() override {
    mailbox_->stop();  // the work queued before still runs
    thread_.join();
  }

  WinrtNotifier(const WinrtNotifier&) = delete;
  WinrtNotifier& operator=(const WinrtNotifier&) = delete;

  void show(const ToastRequest& request, OutcomeHandler on_outcome) override {
    auto handler = std::make_shared<OutcomeHandler>(std::move(on_outcome));
    const bool queued =
        mailbox_->post([this, request, handler] { raise(request, std::move(*handler)); });
    if (!queued && *handler) {
      (*handler)({ToastOutcome::Kind::Failed, "the notifier is shutting down"});
    }
  }

  void withdraw(std::int32_t id) override {
    static_cast<void>(mailbox_->post([this, id] { remove(id); }));
  }

 private:
  // ---- Everything below runs on the notifier's thread. ----------------------------------

  void run() noexcept {
    thread::set_current_name("notifier");
    const winrt::MultithreadedApartment apartment;
    apartment_ = apartment.result();
    while (auto work = mailbox_->take()) {
      try {
        (*work)();
      } catch (...) {
        // Out of memory in one toast's work: that toast is lost, the thread goes on.
        trace::dropped("toast work");
      }
    }
    // Toasts still awaited can no longer be followed: their handlers go uncalled.
    for (auto& [id, pending] : pending_) {
      unsubscribe(*pending);
      static_cast<void>(pending->take());
    }
    pending_.clear();
    manager_.reset();
    factory_.reset();
  }

  void raise(const ToastRequest& request, OutcomeHandler handler) {
    auto raised = try_raise(request, handler);
    if (!raised && handler) handler({ToastOutcome::Kind::Failed, raised.error().message});
  }

  // Raises the toast. On success the handler (when there is one) has moved into the pending
  // list; on failure it is still in `handler`.
  Result<void> try_raise(const ToastRequest& request, OutcomeHandler& handler) {
    if (FAILED(apartment_))
      return winrt::error("cannot join the multithreaded apartment", apartment_);
    if (!manager_) {
      auto manager = activation_factory<winrt::IToastNotificationManagerStatics>(
          winrt_ids::kToastNotificationManagerClass, winrt_ids::kToastNotificationManagerStatics);
      if (!manager) return std::move(manager).error();
      manager_ = std::move(*manager);
    }
    if (!factory_) {
      auto factory = activation_factory<winrt::IToastNotificationFactory>(
          winrt_ids::kToastNotificationClass, winrt_ids::kToastNotificationFactory);
      if (!factory) return std::move(factory).error();
      factory_ = std::move(*factory);
    }

    auto identity = HString::from_utf8(request.identity);
    if (!identity) return std::move(identity).error();
    ComPtr<winrt::IToastNotifier> notifier;
    HRESULT hr = manager_->CreateToastNotifierWithId(identity->get(), notifier.put());
    if (FAILED(hr)) {
      return winrt::error("cannot create a toast notifier for " + request.identity, hr);
    }
    // A toast the system would drop without a word is not awaited.
    if (auto can = winrt::toasts_can_appear(*notifier.get()); !can) return can;

    auto document = load_document(toast_document(request, system_major_version()));
    if (!document) return std::move(document).error();
    ComPtr<winrt::IToastNotification> toast;
    hr = factory_->CreateToastNotification(document->get(), toast.put());
    if (FAILED(hr)) return winrt::error("cannot create the toast", hr);
    // Without a tag the toast is still shown; it only cannot be withdrawn later.
    const bool tagged = tag(*toast.get(), request.id);

    std::optional<std::uint64_t> id;
    if (handler) {
      auto pending = std::make_shared<PendingToast>();
      pending->handler = std::move(handler);
      pending->toast = toast;
      pending->notification_id = request.id;
      id = next_id_++;
      pending_.emplace(*id, pending);
      if (auto subscribed = subscribe(pending, *id); !subscribed) {
        handler = forget(*id);
        return subscribed;
      }
    }

    hr = notifier->Show(toast.get());
    if (FAILED(hr)) {
      if (id) handler = forget(*id);
      return winrt::error("the toast was not shown", hr);
    }
    if (tagged) remember(request.id, request.identity);
    if (id) {
      if (const auto it = pending_.find(*id); it != pending_.end()) it->second->report_shown();
    }
    return {};
  }

  // Names the toast by its notification's id, in the page's group.
  static bool tag(winrt::IToastNotification& toast, std::int32_t id) {
    ComPtr<winrt::IToastNotification2> named;
    if (FAILED(toast.QueryInterface(winrt::to_guid(winrt_ids::kToastNotification2),
                                    reinterpret_cast<void**>(named.put()))))
      return false;
    auto tag_text = HString::from_utf8(std::to_string(id));
    auto group = HString::make(kToastGroup);
    return tag_text && group && SUCCEEDED(named->put_Tag(tag_text->get())) &&
           SUCCEEDED(named->put_Group(group->get()));
  }

  void remember(std::int32_t id, const std::string& identity) {
    identities_[id] = identity;
    order_.push_back(id);
    while (order_.size() > kRememberedToasts) {
      identities_.erase(order_.front());
      order_.pop_front();
    }
  }

  // Takes the notification's toasts away: hidden from the screen where a toast is still
  // awaited (its handler then hears Dismissed), and removed from the notification centre.
  void remove(std::int32_t id) {
    const auto it = identities_.find(id);
    if (it == identities_.end() || !manager_) return;  // never shown, or already removed
    auto application = HString::from_utf8(it->second);
    identities_.erase(it);
    if (!application) return;
    ComPtr<winrt::IToastNotifier> notifier;
    if (SUCCEEDED(manager_->CreateToastNotifierWithId(application->get(), notifier.put()))) {
      for (const auto& [key, pending] : pending_) {
        if (pending->notification_id == id && pending->toast)
          static_cast<void>(notifier->Hide(pending->toast.get()));
      }
    }
    ComPtr<winrt::IToastNotificationManagerStatics2> manager;
    ComPtr<winrt::IToastNotificationHistory> history;
    if (FAILED(
            manager_->QueryInterface(winrt::to_guid(winrt_ids::kToastNotificationManagerStatics2),
                                     reinterpret_cast<void**>(manager.put()))) ||
        FAILED(manager->get_History(history.put())))
      return;
    auto tag_text = HString::from_utf8(std::to_string(id));
    auto group = HString::make(kToastGroup);
    if (tag_text && group) {
      static_cast<void>(
          history->RemoveGroupedTagWithId(tag_text->get(), group->get(), application->get()));
    }
  }

  Result<void> subscribe(const std::shared_ptr<PendingToast>& pending, std::uint64_t id) {
    // The handlers hold the toast's record weakly (the record holds the toast, which holds
    // the handlers) and the mailbox strongly (it outlives the notifier harmlessly).
    auto report = [this, mailbox = mailbox_, weak = std::weak_ptr<PendingToast>(pending),
                   id](ToastOutcome outcome) {
      if (auto p = weak.lock()) p->finish(std::move(outcome));
      // Queued work runs only while the notifier (`this`) lives: it joins the thread first.
      static_cast<void>(mailbox->post([this, id] { release(id); }));
    };
    EventRegistrationToken token{};
    HRESULT hr = pending->toast->add_Activated(winrt::make_activated_handler(report).get(), &token);
    if (FAILED(hr)) return winrt::error("cannot follow the toast's activation", hr);
    pending->activated = token;
    hr = pending->toast->add_Dismissed(winrt::make_dismissed_handler(report).get(), &token);
    if (FAILED(hr)) return winrt::error("cannot follow the toast's dismissal", hr);
    pending->dismissed = token;
    hr = pending->toast->add_Failed(winrt::make_failed_handler(report).get(), &token);
    if (FAILED(hr)) return winrt::error("cannot follow the toast's failure", hr);
    pending->failed = token;
    return {};
  }

  static void unsubscribe(PendingToast& pending) noexcept {
    if (!pending.toast) return;
    if (pending.activated) pending.toast->remove_Activated(*pending.activated);
    if (pending.dismissed) pending.toast->remove_Dismissed(*pending.dismissed);
    if (pending.failed) pending.toast->remove_Failed(*pending.failed);
    pending.activated.reset();
    pending.dismissed.reset();
    pending.failed.reset();
    pending.toast.reset();
  }

  // Detaches and drops a pending toast; answers its handler if no outcome took it yet.
  OutcomeHandler forget(std::uint64_t id) {
    const auto it = pending_.find(id);
    if (it == pending_.end()) return nullptr;
    const std::shared_ptr<PendingToast> pending = std::move(it->second);
    pending_.erase(it);
    unsubscribe(*pending);
    return pending->take();
  }

  // A toast has ended: let it go.
  void release(std::uint64_t id) { static_cast<void>(forget(id)); }

  const std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();

  // Owned by the notifier's thread.
  HRESULT apartment_ = E_PENDING;
  ComPtr<winrt::IToastNotificationManagerStatics> manager_;
  ComPtr<winrt::IToastNotificationFactory> factory_;
  std::map<std::uint64_t, std::shared_ptr<PendingToast>> pending_;
  std::uint64_t next_id_ = 1;
  std::map<std::int32_t, std::string> identities_;  // shown notifications' identities, by id
  std::deque<std::int32_t> order_;                  // the same ids, oldest first

  std::thread thread_;  // last: starts once everything above exists
};

}  // namespace

std::shared_ptr<Notifier> make_system_notifier(std::string) {
  return std::make_shared<WinrtNotifier>();
}

}  // namespace brevanto::notification
