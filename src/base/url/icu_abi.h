// The few values of ICU's C interface (uidna.h, utypes.h, stable since ICU 4.6) that domain to
// ASCII uses, declared here so that the Windows build can call the system's icu.dll without
// ICU's headers. The Linux build checks them against ICU's own headers.
#pragma once

#include <cstdint>

namespace brevanto::url::icu_abi {

// Options of uidna_openUTS46.
inline constexpr std::uint32_t kCheckBidi = 4;
inline constexpr std::uint32_t kCheckContextJ = 8;
inline constexpr std::uint32_t kNontransitionalToAscii = 0x10;
inline constexpr std::uint32_t kNontransitionalToUnicode = 0x20;
inline constexpr std::uint32_t kOptions =
    kCheckBidi | kCheckContextJ | kNontransitionalToAscii | kNontransitionalToUnicode;

// Error bits of UIDNAInfo.errors that UTS #46 reports only under CheckHyphens or
// VerifyDnsLength, both false for URLs.
inline constexpr std::uint32_t kErrorEmptyLabel = 1;
inline constexpr std::uint32_t kErrorLabelTooLong = 2;
inline constexpr std::uint32_t kErrorDomainNameTooLong = 4;
inline constexpr std::uint32_t kErrorLeadingHyphen = 8;
inline constexpr std::uint32_t kErrorTrailingHyphen = 0x10;
inline constexpr std::uint32_t kErrorHyphen34 = 0x20;
inline constexpr std::uint32_t kIgnoredErrors = kErrorEmptyLabel | kErrorLabelTooLong |
                                                kErrorDomainNameTooLong | kErrorLeadingHyphen |
                                                kErrorTrailingHyphen | kErrorHyphen34;

// UErrorCode values: zero is success, positive values are failures.
inline constexpr int kZeroError = 0;
inline constexpr int kBufferOverflowError = 15;

// UIDNAInfo, filled by uidna_nameToASCII_UTF8.
struct IdnaInfo {
  std::int16_t size = sizeof(IdnaInfo);
  std::int8_t is_transitional_different = 0;
  std::int8_t reserved_b3 = 0;
  std::uint32_t errors = 0;
  std::int32_t reserved_i2 = 0;
  std::int32_t reserved_i3 = 0;
};
static_assert(sizeof(IdnaInfo) == 16);

}  // namespace brevanto::url::icu_abi
