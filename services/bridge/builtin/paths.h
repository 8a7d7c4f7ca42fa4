// Path text operations in one platform's style, as the page's path commands answer them. Both
// "/" and "\" separate components in the Windows style; answers use the style's own separator.
// Nothing here touches the file system.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "services/bridge/path_style.h"

namespace brevanto::bridge::paths {

[[nodiscard]] bool is_absolute(PathStyle style, std::string_view path);
// "." and ".." resolved, repeated separators folded; "." for an empty result. A trailing
// separator is kept.
[[nodiscard]] std::string normalize(PathStyle style, std::string_view path);
// The non-empty parts joined with the separator, then normalized.
[[nodiscard]] std::string join(PathStyle style, std::span<const std::string> parts);
// From right to left until a part is absolute, then onto `base` (an absolute path); normalized,
// without a trailing separator.
[[nodiscard]] std::string resolve(PathStyle style, std::string_view base,
                                  std::span<const std::string> parts);
[[nodiscard]] std::string dirname(PathStyle style, std::string_view path);
// The last component; with `ext`, without that ending unless the component is just `ext`.
[[nodiscard]] std::string basename(PathStyle style, std::string_view path,
                                   std::optional<std::string_view> ext = {});
// The last component's extension from its last "." on ("" when none, or when the only "."
// starts the component).
[[nodiscard]] std::string extname(PathStyle style, std::string_view path);

}  // namespace brevanto::bridge::paths
