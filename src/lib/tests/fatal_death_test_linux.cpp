/*
 * Checks in child processes that a fatal error ends the whole program with the fixed status and
 * leaves the report as its last output.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "src/base/thread.h"
#include "src/lib/fatal.h"

namespace brevanto::lib {
namespace {

TEST(FatalDeathTest, EndsAtOnceWithTheFixedStatusWithoutExitHooks) {
  // This style runs the test program afresh for the child, which matters once threads are
  // involved.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit status 70, not a signal: no core dump and no crash reporter.
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("exit hook ran\n", stderr); });
        thread::set_current_name("starter");
        fatal_error(std::string(kSetupFailed) + "invalid URL");
      },
      ::testing::ExitedWithCode(kFatalExitStatus),
      "thread 'starter' failed at .*fatal_death_test_linux.cpp:[0-9]+:\nFailed to setup app: error "
      "encountered during setup hook: invalid URL\n$");
}

// The closing $ and the status both guard this: had only the worker ended, the child would print
// another line and exit with 0.
TEST(FatalDeathTest, AnotherThreadsFailureEndsTheWholeProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::thread([] { fatal_error("unable to build the application manifest: bad"); }).join();
        std::fputs("main thread went on\n", stderr);
        std::exit(0);
      },
      ::testing::ExitedWithCode(kFatalExitStatus), "manifest: bad\n$");
}

}  // namespace
}  // namespace brevanto::lib
