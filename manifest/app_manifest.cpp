#include "manifest/app_manifest.h"

#include <array>
#include <cstring>

#include "manifest/build_info.h"
#include "manifest/remote_pattern.h"

namespace brevanto::manifest {
namespace {

constexpr std::string_view kTagline = "your mail, at home on your desktop";

// The installer builder finds this marker by its prefix and overwrites the kind after it
// (within the fixed length) with the kind it packages.
constexpr std::size_t kMarkerLength = 48;
constexpr std::string_view kMarkerPrefix = "__BREVANTO_PACKAGING_KIND__:";
constexpr std::array<std::pair<PackagingKind, std::string_view>, 6> kKinds = {{
    {PackagingKind::Deb, "deb"},
    {PackagingKind::Rpm, "rpm"},
    {PackagingKind::AppImage, "appimage"},
    {PackagingKind::Pacman, "pacman"},
    {PackagingKind::Msi, "msi"},
    {PackagingKind::Nsis, "nsis"},
}};

}  // namespace
}  // namespace brevanto::manifest

// Kept in the executable's read-only data with external linkage so that neither the compiler
// nor the linker folds or drops it.
extern "C" {
extern const char brevanto_packaging_marker[brevanto::manifest::kMarkerLength];
const char brevanto_packaging_marker[brevanto::manifest::kMarkerLength] =
    "__BREVANTO_PACKAGING_KIND__:nsis";
}

namespace brevanto::manifest {

std::string_view packaging_kind_name(PackagingKind kind) {
  for (const auto& [k, name] : kKinds) {
    if (k == kind) return name;
  }
  return {};
}

std::optional<PackagingKind> packaging_kind_from_marker(std::string_view marker) {
  if (const auto nul = marker.find('\0'); nul != std::string_view::npos) {
    marker = marker.substr(0, nul);
  }
  if (!marker.starts_with(kMarkerPrefix)) return std::nullopt;
  marker.remove_prefix(kMarkerPrefix.size());
  for (const auto& [kind, name] : kKinds) {
    if (marker == name) return kind;
  }
  return std::nullopt;
}

std::optional<PackagingKind> packaging_kind() {
  // Read through a volatile pointer: the bytes may be rewritten in the file after linking.
  std::array<char, kMarkerLength> copy{};
  const volatile char* marker = brevanto_packaging_marker;
  for (std::size_t i = 0; i < kMarkerLength; ++i) copy[i] = marker[i];
  return packaging_kind_from_marker(std::string_view(copy.data(), copy.size()));
}

Result<std::filesystem::path> AppManifest::folder(AppFolder which,
                                                  const platform::KnownFolders& known) const {
  platform::KnownFolder base = platform::KnownFolder::RoamingData;
  switch (which) {
    case AppFolder::Config:
    case AppFolder::Data:
      base = platform::KnownFolder::RoamingData;
      break;
    case AppFolder::LocalData:
    case AppFolder::Log:
      base = platform::KnownFolder::LocalData;
      break;
    case AppFolder::Cache:
      base = platform::KnownFolder::Cache;
      break;
  }
  auto root = known.get(base);
  if (!root) return std::move(root).error();
  auto path = *root / identity.identifier;
  if (which == AppFolder::Log) path /= "logs";
  return path;
}

ManifestSources default_manifest_sources() {
  return ManifestSources{kAppOrigin, kSecondMailOrigin, &system_window_icon_loader(),
                         compile_remote_pattern};
}

Result<AppManifest> build_manifest(const ManifestSources& sources) {
  AppManifest m;
  // 1. Identity and the content folder.
  m.identity = Identity{std::string(kProductName), std::string(kProductName), kVersionText,
                        std::string(kIdentifier)};
  m.origins = Origins{sources.app_origin, sources.second_mail_origin};
  m.content.local_content_folder = "../offline";

  // 2. Packaging values.
  m.packaging.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                            "icons/icon.png", "icons/icon.ico"};

  // 3. The window icon; without one the window simply has none.
  if (sources.icon_loader) {
    if (auto icon = sources.icon_loader->load()) m.window_icon = std::move(icon).value();
  }

  // 4. Package information with the parsed version.
  auto version = parse_semver(m.identity.version);
  if (!version) {
    return make_error("invalid version " + m.identity.version + ": " + version.error().message);
  }
  m.package =
      PackageInfo{"Brevanto", std::move(version).value(), "Kestrane",
                  "Brevanto for Windows \xE2\x80\x94 " + std::string(kTagline) + ".", "brevanto"};

  // 5. The permission catalogue and the capability grant.
  m.permission_catalogue = make_permission_catalogue();
  m.grant_declaration = make_grant_declaration(m.origins.app, m.origins.second_mail);
  auto contexts = make_contexts(m.grant_declaration, sources.compile_pattern);
  if (!contexts) return std::move(contexts).error();
  m.grant = allowed_command_table(m.grant_declaration, *contexts);

  // 6. The asset table.
  m.assets = AssetTable(offline_assets());
  return m;
}

}  // namespace brevanto::manifest
