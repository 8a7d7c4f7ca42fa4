#include <cstdlib>
#include <string>
#include <string_view>

#include "src/platform/known_folders.h"

namespace brevanto::platform {
namespace {

// XDG Base Directory Specification 0.8
// (https://specifications.freedesktop.org/basedir-spec/0.8/): a variable that is unset, empty
// or not an absolute path is ignored, and the default under $HOME applies.
Result<std::filesystem::path> xdg_folder(const char* variable, std::string_view home_relative) {
  if (const char* value = std::getenv(variable); value && *value) {
    std::filesystem::path path(value);
    if (path.is_absolute()) return path;
  }
  const char* home = std::getenv("HOME");
  if (!home || !*home || !std::filesystem::path(home).is_absolute()) {
    return make_error(std::string("cannot determine ") + variable +
                      ": it is unset and HOME is not an absolute path");
  }
  return std::filesystem::path(home) / home_relative;
}

class XdgFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> get(KnownFolder folder) const override {
    switch (folder) {
      case KnownFolder::RoamingData:
        return xdg_folder("XDG_CONFIG_HOME", ".config");
      case KnownFolder::LocalData:
        return xdg_folder("XDG_DATA_HOME", ".local/share");
      case KnownFolder::Cache:
        return xdg_folder("XDG_CACHE_HOME", ".cache");
    }
    return make_error("unknown known folder");
  }
};

}  // namespace

const KnownFolders& system_known_folders() {
  static const XdgFolders folders;
  return folders;
}

}  // namespace brevanto::platform
