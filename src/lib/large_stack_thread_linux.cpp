/*
 * Runs the task on a pthread with the requested stack size and blocks until it ends.
 */
#include <pthread.h>

#include <cstring>
#include <memory>

#include "src/base/thread.h"
#include "src/lib/large_stack_thread.h"

namespace brevanto::lib {

namespace {

struct Job {
  std::string name;
  std::function<void()> task;
};

// An exception leaving the task meets noexcept and ends the process; it does not reach the waiting
// caller.
void* run_job(void* data) noexcept {
  auto* job = static_cast<Job*>(data);
  thread::set_current_name(job->name);
  job->task();
  return nullptr;
}

}  // namespace

Result<void> run_on_large_stack(std::string name, std::size_t stack_bytes,
                                std::function<void()> task) {
  // The new thread borrows this local by pointer, so the join must come before the return.
  Job job{std::move(name), std::move(task)};
  pthread_attr_t attributes;
  if (const int rc = pthread_attr_init(&attributes); rc != 0) {
    return make_error(std::strerror(rc), rc);
  }
  // Pthread calls return their error number, so rc is reported, not errno.
  int rc = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t handle{};
  if (rc == 0) rc = pthread_create(&handle, &attributes, run_job, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return make_error(std::strerror(rc), rc);
  pthread_join(handle, nullptr);
  return {};
}

}  // namespace brevanto::lib
