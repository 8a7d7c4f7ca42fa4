/*
 * Checks Z85 encoding against a known vector, boundary values and bad lengths.
 */
#include <gtest/gtest.h>

#include <vector>

#include "src/base/z85.h"

namespace brevanto {
namespace {

TEST(Z85, EncodesTheSpecificationVector) {
  const std::vector<std::uint8_t> bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  auto text = z85::encode(bytes);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "HelloWorld");
}

TEST(Z85, EncodesEdgeValuesAndSizes) {
  EXPECT_EQ(*z85::encode(std::vector<std::uint8_t>{}), "");
  EXPECT_EQ(*z85::encode(std::vector<std::uint8_t>{0, 0, 0, 0}), "00000");
  // 4294967295 in base 85 has the digits 82, 23, 54, 12, 0, which the alphabet spells %nSc0.
  EXPECT_EQ(*z85::encode(std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  // Four bytes become five characters, so 16 bytes give 20.
  EXPECT_EQ(z85::encode(std::vector<std::uint8_t>(16, 0x42))->size(), 20u);
}

TEST(Z85, RejectsLengthsThatAreNotMultiplesOfFour) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 17u}) {
    EXPECT_FALSE(z85::encode(std::vector<std::uint8_t>(n, 1)).ok()) << n;
  }
}

}  // namespace
}  // namespace brevanto
