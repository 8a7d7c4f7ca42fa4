#include <gtest/gtest.h>

#include "src/base/thread.h"
#include "src/lib/fatal.h"

namespace brevanto::lib {
namespace {

TEST(Fatal, ReportNamesThreadLocationAndMessage) {
  const auto here = std::source_location::current();
  const std::string report = fatal_report("main", "Brevanto could not start: boom", here);
  EXPECT_EQ(report, "thread 'main' failed at " + std::string(here.file_name()) + ":" +
                        std::to_string(here.line()) + ":\nBrevanto could not start: boom\n");
}

TEST(FatalDeathTest, EndsAtOnceWithoutExitHooks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::atexit([] { std::fputs("exit hook ran\n", stderr); });
        thread::set_current_name("starter");
        fatal_error(std::string(kSetupFailed) + "invalid URL");
      },
      "thread 'starter' failed at .*fatal_test.cpp:[0-9]+:\nFailed to setup app: error "
      "encountered during setup hook: invalid URL\n$");
}

}  // namespace
}  // namespace brevanto::lib
