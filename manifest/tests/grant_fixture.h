// A manifest built for the two production origins, whatever this build's origins are, and a
// service directory with the services the program registers.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "manifest/app_manifest.h"
#include "manifest/remote_pattern.h"

namespace brevanto::manifest::testing {

inline constexpr char kApp[] = "https://mail.brevanto.com";
inline constexpr char kSecond[] = "https://mail.kestrane.com";

inline const AppManifest& production_manifest() {
  static const AppManifest manifest = [] {
    auto built = build_manifest(ManifestSources{kApp, kSecond, nullptr, compile_remote_pattern});
    if (!built) throw std::runtime_error(built.error().message);
    return std::move(built).value();
  }();
  return manifest;
}

// Knows every service of the catalogue except those it leaves out; every service knows every
// command, unless the command is listed as unknown.
class FakeDirectory final : public ServiceDirectory {
 public:
  std::set<std::string, std::less<>> absent_services;
  std::set<std::string, std::less<>> unknown_commands;

  bool has_service(std::string_view service) const override {
    return !absent_services.contains(service);
  }
  bool has_command(std::string_view, std::string_view command) const override {
    return !unknown_commands.contains(command);
  }
};

}  // namespace brevanto::manifest::testing
