/*
 * Checks the thread runner from inside the task, reading the stack size and name the system
 * reports, and checks its error path.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "src/base/thread.h"
#include "src/lib/large_stack_thread.h"

namespace brevanto::lib {
namespace {

TEST(LargeStackThread, RunsTaskOnANamedThreadWithTheRequestedStack) {
  std::size_t stack = 0;
  std::string name;
  bool other_thread = false;
  const auto caller = pthread_self();
  const auto ran = run_on_large_stack("manifest", 8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    // A failed assertion here leaves only the lambda; stack then stays 0 and the comparison after
    // the join fails too.
    ASSERT_EQ(pthread_getattr_np(pthread_self(), &attributes), 0);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
    name = thread::current_name();
    other_thread = !pthread_equal(caller, pthread_self());
  });
  ASSERT_TRUE(ran.ok());
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_EQ(name, "manifest");
  EXPECT_TRUE(other_thread);
}

TEST(LargeStackThread, ReportsTheSystemErrorWhenTheThreadCannotStart) {
  // A stack below the system minimum cannot be set.
  const auto ran = run_on_large_stack("tiny", 1, [] { FAIL() << "the task must not run"; });
  // Setting a one-byte stack fails, so no thread is created and the error carries that call's
  // nonzero return value.
  ASSERT_FALSE(ran.ok());
  EXPECT_FALSE(ran.error().message.empty());
  EXPECT_NE(ran.error().code, 0);
}

}  // namespace
}  // namespace brevanto::lib
