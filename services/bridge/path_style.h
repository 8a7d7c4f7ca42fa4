// How file paths are written on a platform: the page's path constants and the path commands
// follow it.
#pragma once

namespace brevanto::bridge {

enum class PathStyle {
  Windows,  // "\" between components, ";" between paths, drive letters and UNC roots
  Posix,    // "/" between components, ":" between paths
};

// The style of the platform this program was built for.
[[nodiscard]] PathStyle native_path_style() noexcept;

}  // namespace brevanto::bridge
