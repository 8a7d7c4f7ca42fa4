// The shell's local asset origin, the parts every platform shares: which asset a request path
// names, its content type, and which page origin may read an answer across origins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/window_shell.h"

namespace brevanto::shell {

// Percent-decodes as the URL Standard does: a "%" not followed by two hex digits stays as is.
[[nodiscard]] std::string percent_decode(std::string_view text);

struct LocalAsset {
  std::string key;  // the asset key that matched, with its leading "/"
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Resolves a request path (percent-encoded, query and fragment already removed) against the
// asset table: the path itself, then with ".html", then with "/index.html", then "index.html".
[[nodiscard]] std::optional<LocalAsset> find_local_asset(std::string_view path,
                                                         const AssetLookup& lookup);

// The content type for an asset key, from its ending.
[[nodiscard]] std::string_view content_type_for(std::string_view key);

// "scheme://host[:port]" of an absolute URL in standard form; empty when it has no host.
[[nodiscard]] std::string origin_of(std::string_view url);

// The value for Access-Control-Allow-Origin: the request's Origin when it is the origin of the
// document the web view shows, nothing otherwise (other frames and pages get no answer).
[[nodiscard]] std::optional<std::string> allowed_origin(std::string_view request_origin,
                                                        std::string_view document_url);

}  // namespace brevanto::shell
