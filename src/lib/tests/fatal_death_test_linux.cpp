#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "src/base/thread.h"
#include "src/lib/fatal.h"

namespace brevanto::lib {
namespace {

TEST(FatalDeathTest, EndsAtOnceWithoutExitHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::atexit([] { std::fputs("exit hook ran\n", stderr); });
        thread::set_current_name("starter");
        fatal_error(std::string(kSetupFailed) + "invalid URL");
      },
      "thread 'starter' failed at .*fatal_death_test_linux.cpp:[0-9]+:\nFailed to setup app: error "
      "encountered during setup hook: invalid URL\n$");
}

}  // namespace
}  // namespace brevanto::lib
