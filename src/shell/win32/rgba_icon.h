// A Windows icon made from RGBA pixels (the window icon the shell is configured with).
#pragma once

#include "src/shell/win32/win32_support.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell::win32 {

// A 32-bit colour bitmap with alpha and an empty mask; empty when the pixels do not match the
// size or the system cannot make the icon.
[[nodiscard]] UniqueIcon icon_from_rgba(const WindowIcon& icon);

}  // namespace brevanto::shell::win32
