// Conversions between UTF-8 and UTF-16 that never fail: unpaired surrogates and invalid
// sequences become U+FFFD, as the WHATWG Encoding Standard's decoders do.
#pragma once

#include <string>
#include <string_view>

namespace brevanto::text {

// UTF-16 code units to UTF-8; each unpaired surrogate becomes U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::u16string_view input);

// UTF-8 bytes to UTF-16; each maximal invalid subpart becomes one U+FFFD.
[[nodiscard]] std::u16string utf8_to_utf16(std::string_view input);

// UTF-8 bytes to valid UTF-8, with the same replacement rule as utf8_to_utf16.
[[nodiscard]] std::string utf8_lossy(std::string_view input);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view input);

}  // namespace brevanto::text
