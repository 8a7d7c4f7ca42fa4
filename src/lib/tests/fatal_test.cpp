/*
 * Checks the report's exact text, line breaks included.
 */
#include <gtest/gtest.h>

#include "src/lib/fatal.h"

namespace brevanto::lib {
namespace {

TEST(Fatal, ReportNamesThreadLocationAndMessage) {
  // Expected file and line come from this same object, so moving the test does not break it.
  const auto here = std::source_location::current();
  const std::string report = fatal_report("main", "Brevanto could not start: boom", here);
  EXPECT_EQ(report, "thread 'main' failed at " + std::string(here.file_name()) + ":" +
                        std::to_string(here.line()) + ":\nBrevanto could not start: boom\n");
}

}  // namespace
}  // namespace brevanto::lib
