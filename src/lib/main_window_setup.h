// The setup step as the window shell runs it: the main window's description, applied.
#pragma once

#include <string_view>

#include "src/base/result.h"
#include "src/shell/window_shell.h"

namespace brevanto::lib {

// Describes the main window for `application_origin` and has the shell create it. The opener
// service must be registered; its absence is a programming error that stops the program.
[[nodiscard]] Result<void> create_main_window(shell::WindowShell& shell,
                                              std::string_view application_origin);

}  // namespace brevanto::lib
