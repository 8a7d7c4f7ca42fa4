#include <string>

#include "manifest/embedded_icon.h"
#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

// Decodes the 32-pixel PNG of icons/, compiled into the program.
class EmbeddedPngIconLoader final : public WindowIconLoader {
 public:
  Result<WindowIcon> load() const override {
    auto icon = decode_png(window_icon_png());
    if (!icon) return make_error("window icon: " + icon.error().message);
    return icon;
  }
};

}  // namespace

const WindowIconLoader& system_window_icon_loader() {
  static const EmbeddedPngIconLoader loader;
  return loader;
}

}  // namespace brevanto::manifest
