#include <png.h>

#include <string>

#include "manifest/embedded_icon.h"
#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

// Decodes the 32-pixel PNG of icons/, compiled into the program.
class EmbeddedPngIconLoader final : public WindowIconLoader {
 public:
  Result<WindowIcon> load() const override {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    const auto bytes = window_icon_png();
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
      return make_error(std::string("window icon: ") + image.message);
    }
    image.format = PNG_FORMAT_RGBA;
    WindowIcon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
      const std::string message = image.message;
      png_image_free(&image);
      return make_error("window icon: " + message);
    }
    return icon;
  }
};

}  // namespace

const WindowIconLoader& system_window_icon_loader() {
  static const EmbeddedPngIconLoader loader;
  return loader;
}

}  // namespace brevanto::manifest
