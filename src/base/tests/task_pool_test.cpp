/*
 * Checks the pool's promises on draining, refusal after shutdown, surviving a throwing task, and
 * the backlog hint.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "src/base/task_pool.h"

namespace brevanto {
namespace {

TEST(TaskPool, ShutdownDrainsEveryQueuedTask) {
  std::atomic<int> done{0};
  {
    TaskPool pool(2);
    for (int i = 0; i < 1000; ++i) {
      ASSERT_TRUE(pool.post([&done, i] {
        // Ten of the tasks sleep, which helps a backlog build up before the destructor runs.
        if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        done.fetch_add(1);
      }));
    }
  }  // destructor drains
  EXPECT_EQ(done.load(), 1000);
}

TEST(TaskPool, RefusesTasksAfterShutdownAndSurvivesThrowingTasks) {
  TaskPool pool(1);
  std::atomic<int> done{0};
  // With a single worker, the second task can run only if that thread outlives the exception.
  ASSERT_TRUE(pool.post([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.post([&] { done = 1; }));
  pool.shutdown();
  EXPECT_EQ(done.load(), 1);
  EXPECT_FALSE(pool.post([] {}));
  pool.shutdown();  // idempotent
}

TEST(TaskPool, KeepingUpWhileEveryQueuedTaskHasAFreeWorker) {
  TaskPool pool(1);
  EXPECT_TRUE(pool.keeping_up());
  std::promise<void> release;
  // std::function needs a copyable callable; a shared_future can be captured by copy, a plain
  // future cannot.
  auto gate = release.get_future().share();
  ASSERT_TRUE(pool.post([gate] { gate.wait(); }));
  EXPECT_TRUE(pool.keeping_up());  // queued or running, it has the worker
  ASSERT_TRUE(pool.post([] {}));
  EXPECT_FALSE(pool.keeping_up());  // the second waits behind the first
  // Must come before shutdown, which would otherwise wait forever on the gated task.
  release.set_value();
  pool.shutdown();
  EXPECT_TRUE(pool.keeping_up());
}

}  // namespace
}  // namespace brevanto
