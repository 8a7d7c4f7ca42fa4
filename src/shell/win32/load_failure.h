// What a window shows when its page cannot be reached, in place of the engine's own error page:
// what happened in the user's terms and a Retry button; meanwhile the window loads the address
// again by itself after 1 s, 2 s, 4 s ... up to a minute between tries, and at once when the
// system reports a network change.
#pragma once

#include <string>
#include <string_view>

namespace brevanto::shell::win32 {

// Why the service could not be reached, as far as the user is concerned.
enum class LoadFailureKind { Offline, HostNotFound, Refused, TimedOut, Interrupted };

// The page for a failed load of `uri`: a heading, what happened, that the window tries again,
// and a Retry button that loads `uri`. Every text from outside is escaped.
[[nodiscard]] std::string load_failure_page(std::string_view uri, LoadFailureKind kind);

// The wait before try `attempt` (0 for the first): 1 s, doubling, at most 60 s.
[[nodiscard]] unsigned retry_delay_ms(unsigned attempt) noexcept;

}  // namespace brevanto::shell::win32
