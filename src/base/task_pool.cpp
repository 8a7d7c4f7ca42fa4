/*
 * Runs posted closures on worker threads that share one queue, with the queue, stop flag and
 * running count under a single mutex. A post appends and wakes one worker, which takes the front
 * task and runs it with the lock released. Shutdown sets the flag first, which closes the queue to
 * new posts, then wakes every worker and joins.
 */
#include "src/base/task_pool.h"

#include <algorithm>

#include "src/base/thread.h"
#include "src/base/trace.h"

namespace brevanto {

TaskPool::TaskPool(std::size_t threads) {
  // hardware_concurrency may return 0 when the count is unknown; the minimum of two covers that.
  if (threads == 0) threads = std::max(2u, std::thread::hardware_concurrency());
  size_ = threads;
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
  }
  workers_.clear();
}

bool TaskPool::keeping_up() noexcept {
  std::lock_guard lock(mutex_);
  // With one thread, one task running and one queued give 2 <= 1, so false.
  return queue_.size() + running_ <= size_;
}

void TaskPool::work() noexcept {
  thread::set_current_name("worker");
  bool ran_one = false;  // the last round's task is counted out under the next round's lock
  while (true) {
    // Declared per round, so a finished task's captures are destroyed outside the lock.
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      if (ran_one) --running_;
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and drained
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
      ran_one = true;
    }
    try {
      task();
    } catch (...) {
      // A failing task is the task's own affair; the worker goes on.
      trace::dropped("worker task");
    }
  }
}

}  // namespace brevanto
