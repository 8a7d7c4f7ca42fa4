// Builds without libpng (the Windows cross build has none) decode no PNG files.
#include "src/base/image.h"

namespace brevanto {

Result<RgbaImage> decode_png(std::span<const std::uint8_t>) {
  return make_error("PNG decoding is not available in this build");
}

}  // namespace brevanto
