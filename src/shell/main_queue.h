// Work handed to a shell's main thread from other threads. After close() nothing more is
// accepted, so a worker asking the main thread for something at exit gets an error instead of
// waiting for a loop that no longer runs. Each shell supplies the wake-up: how its event loop
// is told to call drain() later, never inside post() (whose caller may hold a lock).
#pragma once

#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "src/base/result.h"

namespace brevanto::shell {

class MainQueue {
 public:
  MainQueue() : main_thread_(std::this_thread::get_id()) {}
  virtual ~MainQueue() = default;
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  [[nodiscard]] bool on_main_thread() const noexcept {
    return std::this_thread::get_id() == main_thread_;
  }

  // Queues a task for the main loop. False once closed.
  bool post(std::function<void()> task);

  // True while tasks wait for the main loop.
  [[nodiscard]] bool has_tasks() noexcept;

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

 protected:
  // Asks the event loop to call drain() later; true when that request was made. Called with
  // the queue's lock held, only while no wake-up is pending.
  virtual bool request_wake() noexcept = 0;
  // Requests a wake-up for tasks already queued (after the loop became able to take one).
  void wake_if_queued() noexcept;

 private:
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool wake_pending_ = false;
  bool closed_ = false;
};

}  // namespace brevanto::shell
