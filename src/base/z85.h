// Z85 encoding, ZeroMQ RFC 32 (https://rfc.zeromq.org/spec/32/).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "src/base/result.h"

namespace brevanto::z85 {

// Encodes bytes whose count is a multiple of 4 into 5 characters per 4 bytes.
[[nodiscard]] Result<std::string> encode(std::span<const std::uint8_t> bytes);

}  // namespace brevanto::z85
