/*
 * Encodes binary data as Z85 text, refusing input that does not divide into whole 4-byte groups;
 * empty input gives an empty string.
 */
#include "src/base/z85.h"

namespace brevanto::z85 {
namespace {
constexpr char kAlphabet[] =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
}

Result<std::string> encode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() % 4 != 0) {
    return make_error("Z85 input must be a multiple of 4 bytes, got " +
                      std::to_string(bytes.size()));
  }
  std::string out;
  out.reserve(bytes.size() / 4 * 5);
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    // Each 4-byte group is one big-endian 32-bit number, written as 5 base-85 digits.
    std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                          (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
    char group[5];
    // Remainders come lowest digit first, so the group is filled from the back: bytes 0, 0, 0, 86
    // give "00011". Five digits suffice because 85^5 exceeds 2^32.
    for (int d = 4; d >= 0; --d) {
      group[d] = kAlphabet[value % 85];
      value /= 85;
    }
    out.append(group, 5);
  }
  return out;
}

}  // namespace brevanto::z85
