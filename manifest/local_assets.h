// The compiled-in local assets (every file of offline/, stored as plain bytes) and the rules
// by which the shell's local asset origin serves them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace brevanto::manifest {

// One compiled-in file: its key ("/index.html") and its bytes.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> bytes;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // A fresh copy of the asset under this key, or nothing.
  [[nodiscard]] std::optional<std::string> get(std::string_view key) const;
  [[nodiscard]] std::span<const EmbeddedAsset> entries() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// The assets compiled from offline/.
[[nodiscard]] std::span<const EmbeddedAsset> offline_assets();

// What the local asset origin answers for one request.
struct ServedAsset {
  std::string key;   // the asset found ("/index.html")
  std::string mime;  // from the key's file ending
  std::string bytes;
  // Local pages are served without a content-security policy header: the field exists so
  // that the shells have one place to read it from, and it is always empty.
  std::optional<std::string> content_security_policy;
};

// Serves a request path: drop one trailing "/", percent-decode, map the empty path to
// "index.html" and drop one leading "/"; then try the path, the path + ".html", the path +
// "/index.html" and "index.html", each as a key with one leading "/". Nothing when none exists.
[[nodiscard]] std::optional<ServedAsset> serve_local_asset(const AssetTable& table,
                                                           std::string_view request_path);

// The media type for a key, from its file ending.
[[nodiscard]] std::string_view mime_type_for_key(std::string_view key);

}  // namespace brevanto::manifest
