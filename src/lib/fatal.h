// The fatal-error policy: a short report on standard error (the failing thread's name, the
// source location and the message), then the process ends at once, without unwinding, without
// exit hooks and without saving anything.
#pragma once

#include <source_location>
#include <string>
#include <string_view>

namespace brevanto::lib {

inline constexpr std::string_view kCouldNotStart = "Brevanto could not start";
inline constexpr std::string_view kSetupFailed =
    "Failed to setup app: error encountered during setup hook: ";

// The report's text, as fatal_error writes it.
[[nodiscard]] std::string fatal_report(std::string_view thread_name, std::string_view message,
                                       const std::source_location& where);

// Writes the report and ends the process by the platform's abnormal-termination path.
[[noreturn]] void fatal_error(
    std::string_view message,
    std::source_location where = std::source_location::current()) noexcept;

// The exit status of a fatal end on Linux (EX_SOFTWARE of <sysexits.h>). Windows ends by
// fast-fail instead, with status 0xC0000409.
inline constexpr int kFatalExitStatus = 70;

// Ends the process at once with an abnormal status (one file per platform).
[[noreturn]] void terminate_abnormally() noexcept;

}  // namespace brevanto::lib
