// Compiles the grant's remote URL patterns ("https://mail.brevanto.com/*") with the WHATWG URL
// Pattern Standard. An empty query or fragment and an empty or "/" path are widened to "*".
#pragma once

#include <memory>
#include <string_view>

#include "manifest/capability_grant.h"

namespace brevanto::manifest {

[[nodiscard]] Result<std::shared_ptr<const RemoteUrlPattern>> compile_remote_pattern(
    std::string_view pattern);

}  // namespace brevanto::manifest
