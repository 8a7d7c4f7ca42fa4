// Glob matching for window and web-view labels: "*" matches any run of characters (also
// none), "?" exactly one byte, every other byte itself (labels are ASCII).
#pragma once

#include <string_view>

namespace brevanto {

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text) noexcept;

}  // namespace brevanto
