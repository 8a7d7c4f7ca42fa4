/*
 * Checks the shell's scaling and centring arithmetic with tables of worked cases, without opening
 * a window.
 */
#include <gtest/gtest.h>

#include "src/shell/win32/window_geometry.h"

namespace brevanto::shell::win32 {
namespace {

// Halves round up: 901 x 601 at 144 dpi is 1351.5 x 901.5, expected as 1352 x 902. A dpi of 0
// counts as scale 1.
TEST(WindowGeometry, LogicalSizesScaleWithTheDisplay) {
  struct Case {
    unsigned dpi;
    Size logical;
    Size physical;
  };
  constexpr Case kCases[] = {
      {96, {1280, 820}, {1280, 820}},   {144, {1280, 820}, {1920, 1230}},
      {120, {1280, 820}, {1600, 1025}}, {192, {900, 600}, {1800, 1200}},
      {144, {901, 601}, {1352, 902}},   {0, {900, 600}, {900, 600}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(scale_size(c.logical, scale_for_dpi(c.dpi)), c.physical) << "dpi " << c.dpi;
  }
  EXPECT_DOUBLE_EQ(scale_for_dpi(144), 1.5);
}

// Half the spare room is added to the work area's origin and cut towards zero: (1040 - 859) / 2
// gives 90, (728 - 859) / 2 gives -65.
TEST(WindowGeometry, CentresTheOuterFrameOnTheWorkArea) {
  struct Case {
    Rect work;
    Size outer;
    Position expected;
  };
  const Case kCases[] = {
      {{{0, 0}, {1920, 1040}}, {1296, 859}, {312, 90}},
      {{{1920, 0}, {2560, 1400}}, {1296, 859}, {2552, 270}},
      {{{0, 40}, {1920, 1040}}, {1296, 859}, {312, 130}},  // task bar on top
      {{{0, 0}, {1024, 728}}, {1296, 859}, {-136, -65}},   // larger than the work area
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(centred(c.work, c.outer), c.expected);
  }
}

}  // namespace
}  // namespace brevanto::shell::win32
