// The system's cryptographic random source (getrandom on Linux, BCryptGenRandom on Windows).
#pragma once

#include <cstdint>
#include <span>

#include "src/base/result.h"

namespace brevanto::random {

[[nodiscard]] Result<void> fill(std::span<std::uint8_t> out);

// A random 32-bit value; falls back to a non-cryptographic source only if the system one fails.
[[nodiscard]] std::uint32_t next_u32();

}  // namespace brevanto::random
