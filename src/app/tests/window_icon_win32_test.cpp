/*
 * Checks that the icon loaded for windows equals, byte for byte, the image of the same size in the
 * ICO file. The test reads the whole file, asks the system for its large-icon width and loads the
 * icon, while a small ICO reader turns the matching directory entry into RGBA to compare. File
 * bytes are read with at(), so a truncated file throws instead of being read past its end.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

std::uint32_t read_le(const std::vector<std::uint8_t>& bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  // Starts from the highest byte, as ICO fields are little-endian: the bytes 0x20 0x00 read as 32.
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes.at(at + i);
  return value;
}

// The `size`-pixel image of an ICO file as RGBA rows from the top: its 32-bit bitmap, whose
// rows are stored bottom-up in blue-green-red-alpha order.
std::vector<std::uint8_t> ico_image_rgba(const std::vector<std::uint8_t>& ico, std::uint32_t size) {
  const std::uint32_t count = read_le(ico, 4, 2);
  for (std::uint32_t i = 0; i < count; ++i) {
    // Entries of 16 bytes follow a 6-byte header; byte 0 of an entry is the width, and bytes 12 to
    // 15 give the image's offset.
    const std::size_t entry = 6 + 16 * i;
    if (ico.at(entry) != size) continue;
    const std::size_t image = read_le(ico, entry + 12, 4);
    const std::size_t header = read_le(ico, image, 4);
    EXPECT_EQ(read_le(ico, image + 14, 2), 32u) << "not a 32-bit image";
    const std::size_t pixels = image + header;
    std::vector<std::uint8_t> rgba(std::size_t{size} * size * 4);
    for (std::uint32_t row = 0; row < size; ++row) {
      // For size 32, output row 0 comes from stored row 31, at pixels + 3968.
      const std::size_t from = pixels + std::size_t{size - 1 - row} * size * 4;
      for (std::uint32_t x = 0; x < size; ++x) {
        const std::size_t in = from + x * 4;
        const std::size_t out = (std::size_t{row} * size + x) * 4;
        rgba[out] = ico.at(in + 2);
        rgba[out + 1] = ico.at(in + 1);
        rgba[out + 2] = ico.at(in);
        rgba[out + 3] = ico.at(in + 3);
      }
    }
    return rgba;
  }
  // With no entry of this size the empty result fails the test's size assertion.
  return {};
}

TEST(WindowIconWin32, IsTheIconGroupImageOfTheSystemIconSize) {
  std::ifstream file(BREVANTO_ICON_ICO, std::ios::binary);
  ASSERT_TRUE(file) << "icons/icon.ico";
  const std::vector<std::uint8_t> ico((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());

  const auto size = static_cast<std::uint32_t>(GetSystemMetrics(SM_CXICON));
  ASSERT_EQ(size, 32u);  // Wine's large-icon metric
  auto icon = system_window_icon_loader().load();
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->width, size);
  EXPECT_EQ(icon->height, size);
  const auto expected = ico_image_rgba(ico, size);
  ASSERT_EQ(expected.size(), icon->rgba.size());
  EXPECT_TRUE(icon->rgba == expected);
}

}  // namespace
}  // namespace brevanto::manifest
