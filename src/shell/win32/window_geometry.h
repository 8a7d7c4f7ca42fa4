// The arithmetic of placing a window: logical sizes scaled to a display's pixels, and the
// position that centres a window on a work area. Portable, so that it is checked on its own.
#pragma once

#include "src/shell/window.h"

namespace brevanto::shell::win32 {

// The scale factor of a display with this many dots per inch (96 is 1.0).
[[nodiscard]] double scale_for_dpi(unsigned dpi) noexcept;

// A logical size in physical pixels at `scale`, each side rounded to the nearest pixel.
[[nodiscard]] Size scale_size(Size logical, double scale) noexcept;

// The outer position that puts a window of `outer` size in the middle of `work_area`.
[[nodiscard]] Position centred(const Rect& work_area, Size outer) noexcept;

}  // namespace brevanto::shell::win32
