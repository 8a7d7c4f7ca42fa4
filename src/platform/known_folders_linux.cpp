#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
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

// The user-dirs.dirs file of xdg-user-dirs: shell-style lines such as
//   XDG_DOWNLOAD_DIR="$HOME/Downloads"
// A value is "$HOME/..." or an absolute path, in double quotes; anything else is ignored.
std::optional<std::filesystem::path> user_dir(const std::filesystem::path& file,
                                              std::string_view name, std::string_view home) {
  std::ifstream in(file);
  std::optional<std::filesystem::path> found;
  for (std::string line; std::getline(in, line);) {
    std::string_view rest(line);
    rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
    if (!rest.starts_with(name) || rest.substr(name.size(), 2) != "=\"") continue;
    rest.remove_prefix(name.size() + 2);
    const auto close = rest.find('"');
    if (close == std::string_view::npos) continue;
    std::string value(rest.substr(0, close));
    if (value.starts_with("$HOME")) {
      if (home.empty()) continue;
      value = std::string(home) + value.substr(5);
    }
    if (!value.starts_with('/')) continue;
    found = std::filesystem::path(value);  // the last line wins, as the shell would have it
  }
  return found;
}

Result<std::filesystem::path> download_folder() {
  if (const char* value = std::getenv("XDG_DOWNLOAD_DIR"); value && value[0] == '/') {
    return std::filesystem::path(value);
  }
  const char* home = std::getenv("HOME");
  const std::string_view home_text = home && home[0] == '/' ? home : "";
  if (auto config = xdg_folder("XDG_CONFIG_HOME", ".config")) {
    if (auto found = user_dir(*config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR", home_text)) {
      return *found;
    }
  }
  if (home_text.empty()) {
    return make_error("cannot determine the download folder: HOME is not an absolute path");
  }
  return std::filesystem::path(home_text) / "Downloads";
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
      case KnownFolder::Downloads:
        return download_folder();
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
