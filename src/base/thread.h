// Thread names, as the system shows them (debuggers, crash reports, the fatal-error report).
#pragma once

#include <string>
#include <string_view>

namespace brevanto::thread {

// Names the calling thread (at most 15 bytes are kept on Linux).
void set_current_name(std::string_view name) noexcept;

// The calling thread's name, or "<unnamed>" when it has none.
[[nodiscard]] std::string current_name();

}  // namespace brevanto::thread
