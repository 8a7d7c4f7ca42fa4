#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

// Reading the executable's icon group comes with the Windows shell; until then the window
// has no icon of its own, which the manifest construction tolerates.
class UnsupportedIconLoader final : public WindowIconLoader {
 public:
  Result<WindowIcon> load() const override {
    return make_error("loading the window icon from the icon group is not supported yet");
  }
};

}  // namespace

const WindowIconLoader& system_window_icon_loader() {
  static const UnsupportedIconLoader loader;
  return loader;
}

}  // namespace brevanto::manifest
