/*
 * Checks the built manifest against fixed expected values, and checks how its construction reacts
 * to a failing icon loader and to a malformed origin. Small fakes stand in for the icon loader and
 * the system folders, so results do not depend on the machine. The last test covers reading the
 * packaging kind from a marker string.
 */
#include <gtest/gtest.h>

#include <string>

#include "manifest/app_manifest.h"
#include "manifest/build_info.h"
#include "manifest/tests/grant_fixture.h"

namespace brevanto::manifest {
namespace {

using testing::production_manifest;

TEST(AppManifest, CarriesTheIdentityPackageAndSecurityValues) {
  const auto& m = production_manifest();
  EXPECT_EQ(m.identity.product_name, "Brevanto");
  EXPECT_EQ(m.identity.executable_name, "Brevanto");
  EXPECT_EQ(m.identity.version, "1.0.0");
  EXPECT_EQ(m.identity.identifier, "com.brevanto.desktop");
  EXPECT_EQ(m.package.name, "Brevanto");
  EXPECT_EQ(m.package.version, (SemVer{1, 0, 0, "", ""}));
  EXPECT_EQ(m.package.version.to_string(), "1.0.0");
  EXPECT_EQ(m.package.authors, "Kestrane");
  // The escapes are the UTF-8 bytes of an em dash. The space after the last one also ends the hex
  // escape, which would otherwise absorb a following hex digit.
  EXPECT_TRUE(m.package.description.starts_with("Brevanto for Windows \xE2\x80\x94 "));
  EXPECT_TRUE(m.package.description.ends_with("."));
  EXPECT_EQ(m.package.package_word, "brevanto");
  EXPECT_TRUE(m.content.declared_windows.empty());
  EXPECT_EQ(m.content.local_content_folder, "../offline");
  EXPECT_FALSE(m.content.dev_server_url.has_value());
  EXPECT_FALSE(m.security.content_security_policy.has_value());
  EXPECT_FALSE(m.security.dev_content_security_policy.has_value());
  EXPECT_FALSE(m.security.freeze_prototype);
  EXPECT_FALSE(m.security.local_file_service_enabled);
  EXPECT_FALSE(m.security.page_api_object);
  // Both conditions matter: the value has to be an object, and that object has to have no members.
  EXPECT_TRUE(m.service_config.is_object() && m.service_config.empty());
  EXPECT_EQ(m.packaging.icon_files,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"}));
  EXPECT_EQ(m.packaging.kind, PackagingKind::Nsis);
  EXPECT_EQ(m.assets.entries().size(), 1u);
}

TEST(AppManifest, DefaultSourcesAreThisBuildsOrigins) {
  const auto sources = default_manifest_sources();
  EXPECT_EQ(sources.app_origin, kAppOrigin);
  EXPECT_EQ(sources.second_mail_origin, kSecondMailOrigin);
  const auto built = build_manifest(sources);
  // The error is read only when the check fails, because the streamed message is evaluated just
  // then.
  ASSERT_TRUE(built.ok()) << built.error().message;
  EXPECT_EQ(built->origins.app, kAppOrigin);
  EXPECT_EQ(built->grant_declaration.remote_patterns,
            (std::vector<std::string>{std::string(kAppOrigin) + "/*",
                                      std::string(kSecondMailOrigin) + "/*"}));
}

// Returns the same stored result on each load, which lets one class play both a working and a
// failing loader.
class FixedIcon final : public WindowIconLoader {
 public:
  explicit FixedIcon(Result<WindowIcon> icon) : icon_(std::move(icon)) {}
  Result<WindowIcon> load() const override { return icon_; }

 private:
  Result<WindowIcon> icon_;
};

TEST(AppManifest, KeepsTheWindowIconOrGoesOnWithoutIt) {
  // The loaders are passed by address, so they are declared before the builds that use them. The
  // image is one pixel with four bytes.
  const FixedIcon good(WindowIcon{1, 1, {1, 2, 3, 4}});
  const FixedIcon bad(make_error("no icon group"));
  auto with = build_manifest({testing::kApp, testing::kSecond, &good, compile_remote_pattern});
  auto without = build_manifest({testing::kApp, testing::kSecond, &bad, compile_remote_pattern});
  ASSERT_TRUE(with.ok());
  ASSERT_TRUE(without.ok());
  EXPECT_EQ(with->window_icon, (WindowIcon{1, 1, {1, 2, 3, 4}}));
  // A failed icon load leaves the field empty while the build itself succeeds; a bad grant
  // pattern, tested next, is fatal.
  EXPECT_FALSE(without->window_icon.has_value());
}

TEST(AppManifest, AGrantPatternThatDoesNotParseStopsTheConstruction) {
  const auto built =
      build_manifest({testing::kApp, "not an origin", nullptr, compile_remote_pattern});
  ASSERT_FALSE(built.ok());
  EXPECT_NE(built.error().message.find("not an origin/*"), std::string::npos)
      << built.error().message;
}

// Gives each folder a distinct root, so a mix-up between roaming and local data shows in the
// resulting path.
class FakeFolders final : public platform::KnownFolders {
 public:
  Result<std::filesystem::path> get(platform::KnownFolder folder) const override {
    switch (folder) {
      case platform::KnownFolder::RoamingData:
        return std::filesystem::path("/u/roaming");
      case platform::KnownFolder::LocalData:
        return std::filesystem::path("/u/local");
      case platform::KnownFolder::Cache:
        // The one folder that fails, with a code of its own, so the test can tell that message and
        // code both pass through unchanged.
        return make_error("no cache folder", 2);
      case platform::KnownFolder::Downloads:
        return std::filesystem::path("/u/downloads");
    }
    return make_error("unknown");
  }
};

TEST(AppManifest, DerivesThePerUserFoldersFromTheIdentifier) {
  const auto& m = production_manifest();
  const FakeFolders known;
  const std::filesystem::path id = "com.brevanto.desktop";
  // Config and Data share the roaming root; LocalData and Log share the local one, with Log adding
  // a "logs" level beneath the identifier.
  EXPECT_EQ(*m.folder(AppFolder::Config, known), "/u/roaming" / id);
  EXPECT_EQ(*m.folder(AppFolder::Data, known), "/u/roaming" / id);
  EXPECT_EQ(*m.folder(AppFolder::LocalData, known), "/u/local" / id);
  EXPECT_EQ(*m.folder(AppFolder::Log, known), "/u/local" / id / "logs");
  const auto cache = m.folder(AppFolder::Cache, known);
  ASSERT_FALSE(cache.ok());
  EXPECT_EQ(cache.error(), make_error("no cache folder", 2));
}

TEST(PackagingKind, TheMarkerNamesOneOfSixKindsOrNone) {
  struct Row {
    std::string_view marker;
    std::optional<PackagingKind> kind;
  };
  using namespace std::string_view_literals;
  // The "sv" suffix keeps the trailing zero bytes in the view; a plain literal would be cut at the
  // first one. That row expects padding to be ignored. The later rows expect no kind for an empty
  // name, extra letters, wrong case or an absent prefix.
  const Row kRows[] = {
      {"__BREVANTO_PACKAGING_KIND__:nsis", PackagingKind::Nsis},
      {"__BREVANTO_PACKAGING_KIND__:msi\0\0\0\0"sv, PackagingKind::Msi},
      {"__BREVANTO_PACKAGING_KIND__:deb", PackagingKind::Deb},
      {"__BREVANTO_PACKAGING_KIND__:rpm", PackagingKind::Rpm},
      {"__BREVANTO_PACKAGING_KIND__:appimage", PackagingKind::AppImage},
      {"__BREVANTO_PACKAGING_KIND__:pacman", PackagingKind::Pacman},
      {"__BREVANTO_PACKAGING_KIND__:", std::nullopt},
      {"__BREVANTO_PACKAGING_KIND__:nsisx", std::nullopt},
      {"__BREVANTO_PACKAGING_KIND__:NSIS", std::nullopt},
      {"nsis", std::nullopt},
  };
  for (const auto& row : kRows) EXPECT_EQ(packaging_kind_from_marker(row.marker), row.kind);
  // Without an argument the kind comes from this build itself, and it agrees with the value the
  // manifest test expects.
  EXPECT_EQ(packaging_kind(), PackagingKind::Nsis);
  EXPECT_EQ(packaging_kind_name(PackagingKind::Nsis), "nsis");
}

}  // namespace
}  // namespace brevanto::manifest
