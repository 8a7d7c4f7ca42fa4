/*
 * Checks how colour and mask bitmaps become an RGBA window icon, and what the system loader
 * returns on each platform. The mask comes through a callback, so it is fetched only when the
 * colour bitmap carries no alpha.
 */
#include <gtest/gtest.h>

#include <vector>

#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(WindowIconFromBitmaps, SwapsBlueAndRedAndKeepsAlphaWhenTheColourHasIt) {
  // 2 x 1 pixels, BGRA: blue-ish half transparent, then red opaque.
  bool mask_read = false;
  // The first pixel 200, 10, 20, 128 becomes 20, 10, 200, 128. One non-zero alpha is enough to
  // leave the mask unread.
  const auto icon = window_icon_from_bitmaps(2, 1, Bytes{200, 10, 20, 128, 1, 2, 250, 255},
                                             [&]() -> Result<Bytes> {
                                               mask_read = true;
                                               return Bytes(8, 0);
                                             });
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->width, 2u);
  EXPECT_EQ(icon->height, 1u);
  EXPECT_EQ(icon->rgba, (Bytes{20, 10, 200, 128, 250, 2, 1, 255}));
  EXPECT_FALSE(mask_read);
}

TEST(WindowIconFromBitmaps, TakesAlphaFromTheMaskWhenNoPixelHasAlpha) {
  // 2 x 2 pixels without alpha; the mask is 0 (opaque) for the first and last pixel only.
  const Bytes color = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 0};
  // Only the first byte of each mask pixel counts: 1, 0, 0, 0 makes a pixel transparent, while 0,
  // 9, 9, 9 leaves it opaque.
  const Bytes mask = {0, 0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 0, 0, 9, 9, 9};
  const auto icon = window_icon_from_bitmaps(2, 2, color, [&]() -> Result<Bytes> { return mask; });
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->rgba, (Bytes{3, 2, 1, 255, 6, 5, 4, 0, 9, 8, 7, 0, 12, 11, 10, 255}));
}

TEST(WindowIconFromBitmaps, FailsOnWrongSizesAndOnAMaskThatCannotBeRead) {
  const auto no_mask = [] { return Result<Bytes>(make_error("GetDIBits failed", 5)); };
  // Four pixels need 16 bytes, so 15 are refused.
  EXPECT_FALSE(window_icon_from_bitmaps(2, 2, Bytes(15, 0), no_mask).ok());
  // The zero alpha forces a mask read, whose error must come back unchanged, code included.
  const auto failed = window_icon_from_bitmaps(1, 1, Bytes(4, 0), no_mask);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), make_error("GetDIBits failed", 5));
  const auto short_mask =
      window_icon_from_bitmaps(1, 1, Bytes(4, 0), [] { return Result<Bytes>(Bytes(3, 0)); });
  EXPECT_FALSE(short_mask.ok());
}

TEST(SystemWindowIcon, IsThe32PixelImageWithTransparentCorners) {
  const auto icon = system_window_icon_loader().load();
#ifdef _WIN32
  EXPECT_FALSE(icon.ok());  // the icon-group reader comes with the Windows shell
#else
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon->width, 32u);
  EXPECT_EQ(icon->height, 32u);
  ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_EQ(icon->rgba[3], 0);  // the rounded square leaves the corner transparent
  // Row 16, column 16 is pixel 528, which starts at byte 2112; its alpha is three bytes further
  // on.
  const std::size_t centre = (16 * 32 + 16) * 4;
  EXPECT_EQ(icon->rgba[centre + 3], 255);
#endif
}

}  // namespace
}  // namespace brevanto::manifest
