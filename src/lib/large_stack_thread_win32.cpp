/*
 * Runs the task on a Win32 thread with the requested stack size and waits without a time limit.
 */
#include <windows.h>

#include <string>

#include "src/base/thread.h"
#include "src/base/win32/win32.h"
#include "src/lib/large_stack_thread.h"

namespace brevanto::lib {

namespace {

struct Job {
  std::string name;
  std::function<void()> task;
};

DWORD WINAPI run_job(void* data) noexcept {
  auto* job = static_cast<Job*>(data);
  thread::set_current_name(job->name);
  job->task();
  return 0;
}

}  // namespace

Result<void> run_on_large_stack(std::string name, std::size_t stack_bytes,
                                std::function<void()> task) {
  // Stays on this stack while the thread uses it; the wait below keeps it alive.
  Job job{std::move(name), std::move(task)};
  // The flag makes stack_bytes the reserved size; without it, it would be the initial commit.
  HANDLE handle =
      CreateThread(nullptr, stack_bytes, run_job, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (!handle) return win32::last_error("CreateThread");
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
  return {};
}

}  // namespace brevanto::lib
