/*
 * Checks the icon files on disk by reading their header fields directly, without an image library.
 * read_icon_file loads a whole file into a string, le and be32 pick numbers out of it, and
 * png_header serves both the loose PNG files and the 256-pixel image inside icon.ico. The
 * environment variable BREVANTO_SOURCE_DIR must name the directory that holds icons.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// A missing variable or file is recorded as a test failure and yields an empty string, so the
// caller carries on with no data.
std::string read_icon_file(const std::string& name) {
  const char* root = std::getenv("BREVANTO_SOURCE_DIR");
  if (!root) {
    ADD_FAILURE() << "BREVANTO_SOURCE_DIR is not set";
    return {};
  }
  std::ifstream in(std::string(root) + "/icons/" + name, std::ios::binary);
  if (!in) ADD_FAILURE() << "cannot read icons/" << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Goes from the last byte to the first because the last is the most significant: the bytes 0, 1
// give 256. The cast keeps bytes above 127 from being sign-extended, and at() throws when the data
// is too short.
std::uint32_t le(const std::string& b, std::size_t at, int bytes) {
  std::uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
  return v;
}

std::uint32_t be32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<std::uint8_t>(b.at(at + i));
  return v;
}

const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

struct PngHeader {
  std::uint32_t width, height;
  int depth, colour;
};

// IHDR has to be the first chunk. After the 8-byte signature come its length and its type at 12,
// then width at 16, height at 20, depth at 24 and colour type at 25.
PngHeader png_header(const std::string& png) {
  EXPECT_EQ(png.substr(0, 8), kPngSignature);
  EXPECT_EQ(png.substr(12, 4), "IHDR");
  return {be32(png, 16), be32(png, 20), static_cast<std::uint8_t>(png.at(24)),
          static_cast<std::uint8_t>(png.at(25))};
}

TEST(Icons, PngFilesHaveTheirSizesInRgba) {
  struct Row {
    const char* file;
    std::uint32_t size;
  };
  constexpr Row kRows[] = {{"16x16.png", 16},       {"24x24.png", 24}, {"32x32.png", 32},
                           {"48x48.png", 48},       {"64x64.png", 64}, {"128x128.png", 128},
                           {"128x128@2x.png", 256}, {"icon.png", 512}};
  for (const auto& row : kRows) {
    const auto header = png_header(read_icon_file(row.file));
    EXPECT_EQ(header.width, row.size) << row.file;
    EXPECT_EQ(header.height, row.size) << row.file;
    EXPECT_EQ(header.depth, 8) << row.file;
    EXPECT_EQ(header.colour, 6) << row.file;  // RGBA
  }
}

TEST(Icons, IconGroupHasFiveBitmapsWithAlphaAndOnePng) {
  const std::string ico = read_icon_file("icon.ico");
  ASSERT_GE(ico.size(), 6u);
  ASSERT_EQ(le(ico, 0, 2), 0u);  // reserved
  ASSERT_EQ(le(ico, 2, 2), 1u);  // icon
  ASSERT_EQ(le(ico, 4, 2), 6u);
  constexpr std::uint32_t kSizes[] = {16, 24, 32, 48, 64, 256};
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t size = kSizes[i];
    EXPECT_EQ(le(ico, entry, 1), size % 256) << size;  // 0 stands for 256
    EXPECT_EQ(le(ico, entry + 1, 1), size % 256) << size;
    EXPECT_EQ(le(ico, entry + 4, 2), 1u) << size;   // planes
    EXPECT_EQ(le(ico, entry + 6, 2), 32u) << size;  // bits per pixel
    const std::uint32_t length = le(ico, entry + 8, 4);
    const std::uint32_t offset = le(ico, entry + 12, 4);
    // The sum is widened to size_t so that it does not wrap at 32 bits, and it is checked first
    // because substr would silently shorten an image that runs past the end.
    ASSERT_LE(std::size_t{offset} + length, ico.size()) << size;
    const std::string image = ico.substr(offset, length);
    if (size == 256) {
      const auto header = png_header(image);
      EXPECT_EQ(header.width, 256u);
      EXPECT_EQ(header.height, 256u);
      EXPECT_EQ(header.depth, 8);
      EXPECT_EQ(header.colour, 6);
      continue;
    }
    ASSERT_EQ(le(image, 0, 4), 40u) << size;  // BITMAPINFOHEADER
    EXPECT_EQ(le(image, 4, 4), size);
    EXPECT_EQ(le(image, 8, 4), 2 * size);  // colour and mask
    EXPECT_EQ(le(image, 14, 2), 32u);
    EXPECT_EQ(le(image, 16, 4), 0u);  // BI_RGB
    // The mask has one bit per pixel, with rows padded to 4 bytes: 24 pixels take 4 bytes, 48
    // pixels take 8.
    const std::size_t mask_stride = (size + 31) / 32 * 4;
    ASSERT_EQ(image.size(), 40 + size * size * 4 + mask_stride * size) << size;
    bool transparent = false, opaque = false;
    for (std::size_t p = 0; p < std::size_t{size} * size; ++p) {
      const auto alpha = static_cast<std::uint8_t>(image[40 + 4 * p + 3]);
      transparent |= alpha == 0;
      opaque |= alpha == 255;
    }
    EXPECT_TRUE(transparent && opaque) << size << ": the alpha channel carries the shape";
  }
}

}  // namespace
