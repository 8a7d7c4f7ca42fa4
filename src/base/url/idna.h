// UTS #46 processing (https://www.unicode.org/reports/tr46/) as the URL Standard's "domain to
// ASCII" asks for it: non-transitional, CheckHyphens false, CheckBidi true, CheckJoiners true,
// UseSTD3ASCIIRules false, VerifyDnsLength false. One implementation per platform, each on the
// system's ICU.
#pragma once

#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::url::idna {

// ToASCII of a domain given as valid UTF-8. Fails when UTS #46 reports an error that these flags
// do not ignore, or when ICU is not available.
[[nodiscard]] Result<std::string> to_ascii(std::string_view domain);

// Whether this system can process internationalised domains at all (Windows without icu.dll,
// and Wine, cannot: such hosts then fail to parse).
[[nodiscard]] bool available();

}  // namespace brevanto::url::idna
