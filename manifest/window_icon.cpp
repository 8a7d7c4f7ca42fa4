/*
 * Checks the colour pixels' size, takes transparency from the mask when no pixel has alpha, and
 * swaps channels in place.
 */
#include "manifest/window_icon.h"

#include <string>
#include <utility>

namespace brevanto::manifest {

Result<WindowIcon> window_icon_from_bitmaps(std::uint32_t width, std::uint32_t height,
                                            std::vector<std::uint8_t> color_bgra,
                                            const MaskReader& read_mask) {
  // Widening first keeps the product from wrapping at 32 bits where size_t is wider; 32 x 32 gives
  // 4096 bytes.
  const std::size_t size = std::size_t{width} * height * 4;
  if (color_bgra.size() != size) {
    return make_error("icon colour bitmap has " + std::to_string(color_bgra.size()) +
                      " bytes, expected " + std::to_string(size));
  }
  // One non-zero alpha byte is enough to trust the bitmap's own alpha and leave the mask unread.
  bool has_alpha = false;
  for (std::size_t i = 3; i < size; i += 4) {
    if (color_bgra[i] != 0) {
      has_alpha = true;
      break;
    }
  }
  if (!has_alpha) {
    auto mask = read_mask();
    if (!mask) return std::move(mask).error();
    if (mask->size() != size) {
      return make_error("icon mask bitmap has " + std::to_string(mask->size()) +
                        " bytes, expected " + std::to_string(size));
    }
    for (std::size_t i = 0; i < size; i += 4) {
      color_bgra[i + 3] = (*mask)[i] == 0 ? 255 : 0;
    }
  }
  // BGRA becomes RGBA; green and alpha already sit in place.
  for (std::size_t i = 0; i < size; i += 4) std::swap(color_bgra[i], color_bgra[i + 2]);
  return WindowIcon{width, height, std::move(color_bgra)};
}

}  // namespace brevanto::manifest
