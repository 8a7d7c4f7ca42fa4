// Stand-ins for pieces that are built elsewhere and have not joined this program yet: the
// compiled-in configuration, the setup step with its navigation rules, and the hand-over of
// addresses to the user's default programs. Each goes when its real piece lands.
#pragma once

#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/shell/window_shell.h"

namespace brevanto::lib::interim {

// The application's local-data folder ($XDG_DATA_HOME/com.brevanto.desktop).
[[nodiscard]] std::string local_data_folder();

// Opens an address with the user's default program for it; does not wait for the program.
[[nodiscard]] Result<void> open_with_default_program(std::string_view url);

// The main window's setup step for the given application origin.
[[nodiscard]] Result<void> setup_main_window(shell::WindowShell& shell, std::string_view origin);

}  // namespace brevanto::lib::interim
