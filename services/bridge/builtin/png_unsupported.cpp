// Builds without libpng (the Windows cross build has none) decode no PNG files.
#include "services/bridge/builtin/png.h"

namespace brevanto::bridge {

Result<RgbaImage> decode_png(std::span<const std::uint8_t>) {
  return make_error("PNG decoding is not available in this build");
}

}  // namespace brevanto::bridge
