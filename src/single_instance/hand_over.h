// The hand-over between two launches of the program: the names both sides derive from the
// application identifier, and the `HandOverMessage` payload. Two builds of different versions
// may speak to each other, so every name, number and byte here is fixed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace brevanto::single_instance {

// The lock, the hand-over window's class and its title (on Linux: the lock file and the
// socket), formed from the identifier alone so that every version finds every other.
struct GuardNames {
  std::string lock;          // "<identifier>-sim"
  std::string window_class;  // "<identifier>-sic"
  std::string window_title;  // "<identifier>-siw"
  friend bool operator==(const GuardNames&, const GuardNames&) = default;
};

[[nodiscard]] GuardNames guard_names(std::string_view identifier);

// Message kinds. Only kHandOverKind is sent; the older kind is still understood.
inline constexpr std::uint64_t kHandOverKind = 1543;        // fields separated by 0x00
inline constexpr std::uint64_t kLegacyHandOverKind = 1542;  // fields separated by "|"

// What a second launch reports: its working directory and its arguments, program path first.
struct LaunchRequest {
  std::string working_directory;
  std::vector<std::string> arguments;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

// The kind-1543 payload: the working directory, then 0x00 and the argument for each argument.
// Elements are UTF-8; invalid UTF-8 (or, for the UTF-16 form, an unpaired surrogate) becomes
// U+FFFD.
[[nodiscard]] std::string encode_hand_over(std::string_view working_directory,
                                           std::span<const std::string> arguments);
[[nodiscard]] std::string encode_hand_over(std::u16string_view working_directory,
                                           std::span<const std::u16string> arguments);

// Reads a received message. `data` may be null, which reads as an empty payload. Kinds other
// than 1542 and 1543 give nothing.
[[nodiscard]] std::optional<LaunchRequest> decode_hand_over(std::uint64_t kind, const void* data,
                                                            std::size_t size);

}  // namespace brevanto::single_instance
