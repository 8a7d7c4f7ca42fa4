/*
 * Pure arithmetic on its arguments, with no state and no calls into the window system.
 */
#include "src/shell/win32/window_geometry.h"

#include <cmath>
#include <cstdint>

namespace brevanto::shell::win32 {

// A DPI of 0 counts as unscaled; 144 gives 1.5.
double scale_for_dpi(unsigned dpi) noexcept { return dpi == 0 ? 1.0 : dpi / 96.0; }

Size scale_size(Size logical, double scale) noexcept {
  const auto side = [scale](std::uint32_t length) {
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(length) * scale));
  };
  return Size{side(logical.width), side(logical.height)};
}

Position centred(const Rect& work_area, Size outer) noexcept {
  // Widened to signed 64 bits because unsigned subtraction would wrap for an oversized window:
  // room 800, length 1000 gives -100.
  const auto offset = [](std::uint32_t room, std::uint32_t length) {
    return static_cast<std::int32_t>((static_cast<std::int64_t>(room) - length) / 2);
  };
  return Position{work_area.position.x + offset(work_area.size.width, outer.width),
                  work_area.position.y + offset(work_area.size.height, outer.height)};
}

}  // namespace brevanto::shell::win32
