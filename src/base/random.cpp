#include "src/base/random.h"

#include <chrono>
#include <random>

namespace brevanto::random {

std::uint32_t next_u32() {
  std::uint8_t bytes[4] = {};
  if (fill(bytes)) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  }
  // The system source failing is extraordinary; ids drawn here need not be secret.
  static thread_local std::mt19937 fallback(
      static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return static_cast<std::uint32_t>(fallback());
}

}  // namespace brevanto::random
