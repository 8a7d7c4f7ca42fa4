/*
 * Checks that the random source fills buffers and that separate draws differ.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>

#include "src/base/random.h"

namespace brevanto {
namespace {

TEST(Random, FillsBuffersAndDiffersBetweenDraws) {
  std::array<std::uint8_t, 16> a{};
  std::array<std::uint8_t, 16> b{};
  ASSERT_TRUE(random::fill(a).ok());
  ASSERT_TRUE(random::fill(b).ok());
  EXPECT_NE(a, b);  // 2^-128 chance of a false failure
  std::set<std::uint32_t> seen;
  for (int i = 0; i < 64; ++i) seen.insert(random::next_u32());
  // Up to three repeats among the 64 draws are tolerated, since 61 distinct values still pass.
  EXPECT_GT(seen.size(), 60u);
}

}  // namespace
}  // namespace brevanto
