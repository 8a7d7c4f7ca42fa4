// PNG decoding into 8-bit RGBA rows, top to bottom.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "src/base/result.h"

namespace brevanto::bridge {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// Images above this many bytes of RGBA are refused before any pixel is decoded, so that a
// small file cannot make the program allocate without bound.
inline constexpr std::uint64_t kMaxImageBytes = 256ull * 1024 * 1024;

[[nodiscard]] Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes);

}  // namespace brevanto::bridge
