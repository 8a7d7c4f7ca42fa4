// The 32-pixel icon image of icons/, compiled in by the build (Linux window icon).
#pragma once

#include <cstdint>
#include <span>

namespace brevanto::manifest {

[[nodiscard]] std::span<const std::uint8_t> window_icon_png();

}  // namespace brevanto::manifest
