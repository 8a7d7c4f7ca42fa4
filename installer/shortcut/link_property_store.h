// The application user-model id of a shell link (.lnk) file, written straight into the file's
// property-store block. Portable: bytes in, bytes out.
//
// Formats: [MS-SHLLINK] (Shell Link Binary File Format) sections 2.1-2.5 for the file's
// layout and 2.5.7 for the PropertyStoreDataBlock; [MS-PROPSTORE] section 2.2 for the
// serialized property storage inside it; [MS-OLEPS] 2.15 and 2.7 for its VT_LPWSTR value.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "src/base/result.h"

namespace brevanto::installer {

// `link` with its PropertyStoreDataBlock replaced by one that holds only
// System.AppUserModel.ID = `app_id` (UTF-16). Fails when `link` is not a well-formed shell
// link. Other extra-data blocks are kept in their order.
[[nodiscard]] Result<std::vector<std::uint8_t>> with_app_user_model_id(
    const std::vector<std::uint8_t>& link, std::u16string_view app_id);

}  // namespace brevanto::installer
