// The program's compiled-in description of itself: identity, origins, package information,
// content and security settings, packaging values, the window icon, the local asset table and
// the capability grant. Built once at start-up and only read afterwards, from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/capability_grant.h"
#include "manifest/local_assets.h"
#include "manifest/permission_catalogue.h"
#include "manifest/window_icon.h"
#include "src/base/json.h"
#include "src/base/result.h"
#include "src/base/semver.h"
#include "src/platform/known_folders.h"

namespace brevanto::manifest {

// The identity strings, also for the services that are created before the manifest is built.
inline constexpr std::string_view kProductName = "Brevanto";
inline constexpr std::string_view kIdentifier = "com.brevanto.desktop";

struct Identity {
  std::string product_name;     // "Brevanto": notification title, window title
  std::string executable_name;  // "Brevanto": the installer names the executable after it
  std::string version;          // "1.0.0"
  std::string identifier;       // "com.brevanto.desktop": folders, instance names, toasts
};

struct Origins {
  std::string app;          // the mail application; the start address is built on it
  std::string second_mail;  // named only by the capability grant
};

struct PackageInfo {
  std::string name;  // what the page's name query answers
  SemVer version;    // what the page's version query answers, as text
  std::string authors;
  std::string description;
  std::string package_word;  // the program's package in its build
};

struct ContentSettings {
  std::vector<std::string> declared_windows;  // empty: the setup step makes the one window
  std::string local_content_folder;           // relative to the build configuration's folder
  std::optional<std::string> dev_server_url;  // none
};

struct SecuritySettings {
  std::optional<std::string> content_security_policy;                         // none
  std::optional<std::string> dev_content_security_policy;                     // none
  std::vector<std::string> script_style_hashes;                               // none
  std::vector<std::pair<std::string, std::vector<std::string>>> page_hashes;  // none
  bool keep_page_policy_unmodified = false;
  bool freeze_prototype = false;
  bool local_file_service_enabled = false;
  std::vector<std::string> local_file_service_scope;  // empty
  bool isolation_layer = false;
  std::vector<std::pair<std::string, std::string>> extra_headers;  // none
  std::vector<std::string> configured_capabilities;  // none: the grant is the only one
  bool page_api_object = false;                      // no global native-API object in pages
  bool private_macos_interface = false;
  std::optional<std::string> gtk_application_id;  // none
};

// The installer kinds the packaging marker can name.
enum class PackagingKind { Deb, Rpm, AppImage, Pacman, Msi, Nsis };

[[nodiscard]] std::string_view packaging_kind_name(PackagingKind kind);

// The kind a packaging marker names, or nothing when it names none of the six.
[[nodiscard]] std::optional<PackagingKind> packaging_kind_from_marker(std::string_view marker);

// The kind recorded in this executable's marker.
[[nodiscard]] std::optional<PackagingKind> packaging_kind();

struct PackagingSettings {
  bool all_targets = true;
  std::vector<std::string> icon_files;  // in packaging order; the ICO is the icon group
  enum class RuntimeInstall { DownloadBootstrapper, EmbedBootstrapper, OfflineInstaller, Fixed };
  RuntimeInstall webview_runtime_install = RuntimeInstall::DownloadBootstrapper;
  bool webview_runtime_install_silent = true;
  std::optional<std::string> signing_digest;  // none of the code-signing values is set
  std::optional<std::string> signing_thumbprint;
  std::optional<std::string> signing_timestamp_url;
  std::optional<std::string> signing_command;
  PackagingKind kind = PackagingKind::Nsis;
};

// The per-user folders of the program.
enum class AppFolder {
  Config,     // roaming data / identifier
  Data,       // roaming data / identifier
  LocalData,  // local data / identifier
  Cache,      // cache / identifier
  Log,        // local data / identifier / "logs"
};

struct AppManifest {
  Identity identity;
  Origins origins;
  PackagingSettings packaging;
  std::optional<WindowIcon> window_icon;  // absent when it could not be loaded
  PackageInfo package;
  ContentSettings content;
  SecuritySettings security;
  json::Json service_config = json::Json::object();  // empty: no service reads it
  PermissionCatalogue permission_catalogue;
  GrantDeclaration grant_declaration;
  CapabilityGrant grant;
  AssetTable assets{{}};

  // Computes a per-user folder; nothing is created.
  [[nodiscard]] Result<std::filesystem::path> folder(
      AppFolder which,
      const platform::KnownFolders& known = platform::system_known_folders()) const;
};

// What the construction takes from outside: the origins (the build's by default), the icon
// loader and the URL pattern compiler.
struct ManifestSources {
  std::string app_origin;
  std::string second_mail_origin;
  const WindowIconLoader* icon_loader = nullptr;  // null: no window icon
  RemotePatternCompiler compile_pattern;
};

// The real sources: this build's origins, the system icon loader, WHATWG URL patterns.
[[nodiscard]] ManifestSources default_manifest_sources();

// Builds the record, in order: identity and content folder; packaging values; the window
// icon; the package information with the parsed version; the catalogue and the grant; the
// asset table. Fails when the version text or a grant URL pattern does not parse.
[[nodiscard]] Result<AppManifest> build_manifest(const ManifestSources& sources);

}  // namespace brevanto::manifest
