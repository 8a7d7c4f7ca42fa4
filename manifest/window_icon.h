// The window icon: the pixels the shell puts on every window it makes without an icon of its
// own. Loaded once while the manifest is built; a failure leaves the icon absent.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "src/base/image.h"
#include "src/base/result.h"

namespace brevanto::manifest {

using WindowIcon = RgbaImage;

class WindowIconLoader {
 public:
  virtual ~WindowIconLoader() = default;
  [[nodiscard]] virtual Result<WindowIcon> load() const = 0;
};

// The program's own icon, as this platform supplies it: on Windows the executable's icon
// group at the system's large-icon size, on Linux the 32-pixel image of icons/.
[[nodiscard]] const WindowIconLoader& system_window_icon_loader();

// Reads the icon's mask bitmap as 32-bit top-down pixels, the same size as the colour bitmap.
using MaskReader = std::function<Result<std::vector<std::uint8_t>>()>;

// Turns an icon's colour bitmap, read as 32-bit top-down BGRA rows, into the window icon.
// When no pixel carries alpha, the mask decides: opaque where the mask pixel's first byte is 0,
// transparent elsewhere (the mask is read only then). Then blue and red change places.
[[nodiscard]] Result<WindowIcon> window_icon_from_bitmaps(std::uint32_t width, std::uint32_t height,
                                                          std::vector<std::uint8_t> color_bgra,
                                                          const MaskReader& read_mask);

}  // namespace brevanto::manifest
