// A fixed set of worker threads running posted tasks in FIFO order. Shutdown drains: every
// task posted before it runs to completion before the workers are joined.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace brevanto {

class TaskPool {
 public:
  // `threads` 0 means one per hardware thread (at least two).
  explicit TaskPool(std::size_t threads = 0);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task. Returns false (and drops the task) once shutdown has begun. A task that
  // throws is stopped there; the exception goes no further than the worker.
  bool post(std::function<void()> task);

  // Runs what is queued, then joins the workers. Idempotent; called by the destructor.
  void shutdown();

  [[nodiscard]] std::size_t thread_count() const noexcept { return workers_.size(); }

  // True when every queued task has a free worker to take it: a task posted just before
  // starts without waiting behind others. A hint; the answer may be stale at once.
  [[nodiscard]] bool keeping_up() noexcept;

 private:
  void work() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t size_ = 0;     // threads started
  std::size_t running_ = 0;  // tasks being run
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace brevanto
