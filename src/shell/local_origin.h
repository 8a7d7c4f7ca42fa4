// The shell's local asset origin, the part every platform shares: which page origin may read an
// answer across origins. (Which asset a request path names is the manifest's asset lookup.)
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brevanto::shell {

// "scheme://host[:port]" of an absolute URL in standard form; empty when it has no host.
[[nodiscard]] std::string origin_of(std::string_view url);

// The value for Access-Control-Allow-Origin: the request's Origin when it is the origin of the
// document the web view shows, nothing otherwise (other frames and pages get no answer).
[[nodiscard]] std::optional<std::string> allowed_origin(std::string_view request_origin,
                                                        std::string_view document_url);

}  // namespace brevanto::shell
