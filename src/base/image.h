// An image as 8-bit RGBA pixels, the one pixel format the program passes between its parts.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/base/result.h"

namespace brevanto {

// RGBA pixels, four bytes each, rows from top to bottom: width * height * 4 bytes.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// Images above this many bytes of RGBA are refused before any pixel is decoded, so that a
// small file cannot make the program allocate without bound.
inline constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;

// Decodes a PNG file. Builds without libpng (the Windows build) answer an error.
[[nodiscard]] Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace brevanto
