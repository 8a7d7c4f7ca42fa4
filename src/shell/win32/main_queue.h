// Work handed to the main thread from other threads, woken by a message to the shell's hidden
// event-target window. After close() nothing more is accepted, so a worker asking the main
// thread for something at exit gets an error instead of waiting for a loop that no longer runs.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "src/base/result.h"

namespace brevanto::shell::win32 {

// The message that tells the event-target window to drain the queue.
inline constexpr UINT kDrainMessage = WM_APP + 1;

class MainQueue {
 public:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}

  [[nodiscard]] bool on_main_thread() const noexcept {
    return std::this_thread::get_id() == main_thread_;
  }

  // The window whose procedure drains the queue (main thread, once it exists).
  void set_target(HWND target) noexcept;

  // Queues a task for the main loop. False once closed.
  bool post(std::function<void()> task);

  // Runs what is queued (main thread).
  void drain() noexcept;

  // Runs what is queued, then refuses further tasks (main thread).
  void close() noexcept;

  // Runs `fn` on the main thread and answers its result, waiting when called from elsewhere.
  template <class T>
  Result<T> call(const std::function<Result<T>()>& fn) {
    if (on_main_thread()) return fn();
    auto promise = std::make_shared<std::promise<Result<T>>>();
    auto future = promise->get_future();
    const bool queued = post([promise, fn]() {
      try {
        promise->set_value(fn());
      } catch (...) {
        promise->set_value(make_error("the window operation failed"));
      }
    });
    if (!queued) return make_error("the event loop has ended");
    return future.get();
  }

 private:
  void wake_locked() noexcept;

  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  HWND target_ = nullptr;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace brevanto::shell::win32
