/*
 * Cuts a document's URL down to its origin as plain text and compares that exactly with a
 * request's Origin, normalising neither case nor default ports.
 */
#include "src/shell/local_origin.h"

namespace brevanto::shell {

std::string origin_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || url.substr(colon + 1, 2) != "//") return {};
  const std::string_view scheme = url.substr(0, colon);
  std::string_view rest = url.substr(colon + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.empty()) return {};
  std::string origin(scheme);
  origin += "://";
  origin += rest;
  return origin;
}

std::optional<std::string> allowed_origin(std::string_view request_origin,
                                          std::string_view document_url) {
  // An empty Origin would otherwise equal the empty origin of a URL without a host.
  if (request_origin.empty() || request_origin == "null") return std::nullopt;
  if (origin_of(document_url) != request_origin) return std::nullopt;
  return std::string(request_origin);
}

}  // namespace brevanto::shell
