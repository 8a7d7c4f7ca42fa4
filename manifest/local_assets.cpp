/*
 * Turns a request path into a key of the asset table and returns the bytes with a MIME type chosen
 * by the key's ending. serve_local_asset normalises the path and tries its candidate keys in order
 * through AssetTable::get, where the first hit wins. The index page comes last, so nothing is
 * returned only when that is absent too.
 */
#include "manifest/local_assets.h"

#include <array>

#include "src/base/url/url.h"

namespace brevanto::manifest {
namespace {

// Folds only the ASCII letters of the text, so the suffix must be given in lower case.
bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const auto tail = text.substr(text.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> AssetTable::get(std::string_view key) const {
  for (const auto& asset : assets_) {
    if (asset.key == key) return std::string(asset.bytes.begin(), asset.bytes.end());
  }
  return std::nullopt;
}

std::string_view mime_type_for_key(std::string_view key) {
  struct Type {
    std::string_view ending;
    std::string_view mime;
  };
  static constexpr std::array<Type, 7> kTypes = {{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
  }};
  for (const auto& type : kTypes) {
    if (ends_with_ignoring_case(key, type.ending)) return type.mime;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_local_asset(const AssetTable& table,
                                             std::string_view request_path) {
  // Cut before decoding, so a final slash written as %2F is kept. "/" becomes empty and then
  // "index.html".
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = url::percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }
  // "/help" tries "/help", "/help.html", "/help/index.html" and "/index.html".
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 std::string("index.html")};
  for (const auto& candidate : candidates) {
    std::string key = "/" + candidate;
    if (auto bytes = table.get(key)) {
      // Taken from the key that was found, not from the request, and before the key is moved away.
      std::string mime(mime_type_for_key(key));
      return ServedAsset{std::move(key), std::move(mime), std::move(*bytes), std::nullopt};
    }
  }
  return std::nullopt;
}

}  // namespace brevanto::manifest
