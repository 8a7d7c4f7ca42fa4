/*
 * Runs parse_semver over one table of versions it must accept, comparing each part and the text
 * written back, and one table it must refuse.
 */
#include <gtest/gtest.h>

#include "src/base/semver.h"

namespace brevanto {
namespace {

struct Accepted {
  const char* text;
  std::uint64_t major, minor, patch;
  const char* pre;
  const char* build;
};

TEST(SemVer, AcceptsWhatTheSpecificationAllows) {
  // Leading zeros are fine in build metadata (001), and an identifier may consist of hyphens
  // alone. The last case is the largest 64-bit value.
  constexpr Accepted kCases[] = {
      {"1.0.0", 1, 0, 0, "", ""},
      {"0.0.0", 0, 0, 0, "", ""},
      {"10.20.30", 10, 20, 30, "", ""},
      {"1.0.0-alpha", 1, 0, 0, "alpha", ""},
      {"1.0.0-alpha.1", 1, 0, 0, "alpha.1", ""},
      {"1.0.0-0.3.7", 1, 0, 0, "0.3.7", ""},
      {"1.0.0-x.7.z.92", 1, 0, 0, "x.7.z.92", ""},
      {"1.0.0-x-y-z.--", 1, 0, 0, "x-y-z.--", ""},
      {"1.0.0+20130313144700", 1, 0, 0, "", "20130313144700"},
      {"1.0.0-beta+exp.sha.5114f85", 1, 0, 0, "beta", "exp.sha.5114f85"},
      {"1.0.0+001", 1, 0, 0, "", "001"},
      {"18446744073709551615.0.0", 18446744073709551615ull, 0, 0, "", ""},
  };
  for (const auto& c : kCases) {
    auto v = parse_semver(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error().message;
    EXPECT_EQ(v->major, c.major) << c.text;
    EXPECT_EQ(v->minor, c.minor) << c.text;
    EXPECT_EQ(v->patch, c.patch) << c.text;
    EXPECT_EQ(v->pre, c.pre) << c.text;
    EXPECT_EQ(v->build, c.build) << c.text;
    // The round trip shows that to_string puts back the "-" and "+" that pre and build leave out.
    EXPECT_EQ(v->to_string(), c.text);
  }
}

TEST(SemVer, RejectsWhatTheSpecificationRejects) {
  // 18446744073709551616 is one past the 64-bit maximum and must fail, not wrap to 0. A numeric
  // pre-release identifier may not start with a zero, identifiers may not be empty, and
  // surrounding spaces are not trimmed.
  constexpr const char* kCases[] = {
      "",
      "1",
      "1.2",
      "1.2.3.4",
      "01.0.0",
      "1.02.0",
      "1.0.00",
      "1.0.0-",
      "1.0.0+",
      "1.0.0-01",
      "1.0.0-a..b",
      "1.0.0+a..b",
      "1.0.0-a b",
      "v1.0.0",
      " 1.0.0",
      "1.0.0 ",
      "-1.0.0",
      "1.-1.0",
      "18446744073709551616.0.0",
      "1.0.0-beta+a+b",
      "1.0.0+a_b",
      "a.b.c",
      "1..0",
  };
  for (const char* text : kCases) {
    EXPECT_FALSE(parse_semver(text).ok()) << text;
  }
}

}  // namespace
}  // namespace brevanto
