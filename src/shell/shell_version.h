// The window shell's own version, which the page's shell-version query answers.
#pragma once

#include <string_view>

namespace brevanto::shell {

inline constexpr std::string_view kShellVersion = "1.0.0";

}  // namespace brevanto::shell
