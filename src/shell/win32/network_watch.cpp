/*
 * Turns the system's address-change notice into a call of changed_ on the main thread. A notice is
 * good for one change: the event is signalled, a system thread runs on_signal, and the task that
 * posts arms the next notice before it calls changed_.
 */
#include "src/shell/win32/network_watch.h"

#include <iphlpapi.h>

#include <utility>

#include "src/base/trace.h"

namespace brevanto::shell::win32 {

NetworkWatch::NetworkWatch(Post post, std::function<void()> changed)
    : post_(std::move(post)), changed_(std::move(changed)) {
  event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (event_) (void)arm();
}

NetworkWatch::~NetworkWatch() {
  if (armed_) CancelIPChangeNotify(&overlapped_);
  // Waits for a callback that is running.
  if (wait_) UnregisterWaitEx(wait_, INVALID_HANDLE_VALUE);
  if (event_) CloseHandle(event_);
}

bool NetworkWatch::arm() noexcept {
  if (wait_) {
    UnregisterWaitEx(wait_, nullptr);  // the callback that brought us here has returned
    wait_ = nullptr;
  }
  // The event is manual-reset and still signalled from the last change; without this the new wait
  // would fire at once.
  ResetEvent(event_);
  overlapped_ = OVERLAPPED{};
  overlapped_.hEvent = event_;
  armed_ = NotifyAddrChange(&notification_, &overlapped_) == ERROR_IO_PENDING;
  if (!armed_) return false;
  if (!RegisterWaitForSingleObject(&wait_, event_, &NetworkWatch::on_signal, this, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    // A notice that no wait listens to would go unheard, so it is withdrawn.
    CancelIPChangeNotify(&overlapped_);
    armed_ = false;
    wait_ = nullptr;
    return false;
  }
  return true;
}

void CALLBACK NetworkWatch::on_signal(void* self, BOOLEAN) noexcept {
  auto* watch = static_cast<NetworkWatch*>(self);
  // No exception may leave a callback that the system calls.
  try {
    (void)watch->post_([watch] {
      watch->armed_ = false;
      (void)watch->arm();
      if (watch->changed_) watch->changed_();
    });
  } catch (...) {
    trace::dropped("network_watch: change");
  }
}

}  // namespace brevanto::shell::win32
