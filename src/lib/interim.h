// Stand-ins for pieces that are built elsewhere and have not joined this program yet. Each goes
// when its real piece lands.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::lib::interim {

inline constexpr std::string_view kIdentifier = "com.brevanto.desktop";

// The application's local-data folder ($XDG_DATA_HOME/com.brevanto.desktop).
[[nodiscard]] std::string local_data_folder();

// The application's configuration folder ($XDG_CONFIG_HOME/com.brevanto.desktop).
[[nodiscard]] Result<std::filesystem::path> config_folder();

}  // namespace brevanto::lib::interim
