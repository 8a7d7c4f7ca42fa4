/*
 * Picks the toast identity from the text of an executable's path alone, without touching the disk.
 * The path is cut into folder names, which are compared with fixed lists regardless of ASCII
 * letter case; a match selects the development identity, anything else the caller's identifier.
 * The folder names are views into the caller's path, so they are valid only while that text lives.
 */
#include "services/notification/toast_identity.h"

#include <algorithm>
#include <array>
#include <vector>

namespace brevanto::notification {
namespace {

bool equals_ascii_nocase(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    const auto lower = [](char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    return lower(x) == lower(y);
  });
}

template <std::size_t N>
bool is_one_of(std::string_view name, const std::array<std::string_view, N>& names) {
  return std::ranges::any_of(names,
                             [name](std::string_view n) { return equals_ascii_nocase(name, n); });
}

// The folder names of the path, without the file name and without empty parts ("C:", "\\?\"
// prefixes and the like stay as harmless parts).
std::vector<std::string_view> folders_of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // The index runs one past the end so that the last part is closed like the others:
  // "C:\build\dev\app.exe" gives "C:", "build", "dev" and "app.exe", the last of which is dropped
  // below.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '\\' || path[i] == '/') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  const bool ends_in_separator = !path.empty() && (path.back() == '\\' || path.back() == '/');
  if (!parts.empty() && !ends_in_separator) parts.pop_back();  // the executable's own name
  return parts;
}

// The binary folders of CMakePresets.json ("${sourceDir}/build/${presetName}").
constexpr std::array<std::string_view, 5> kPresetFolders = {"dev", "release", "sanitize", "demo",
                                                            "windows-cross"};
// Output folders of multi-configuration generators.
constexpr std::array<std::string_view, 4> kConfigurationFolders = {"Debug", "Release",
                                                                   "RelWithDebInfo", "MinSizeRel"};

}  // namespace

bool runs_from_build_tree(std::string_view executable_path) {
  const auto folders = folders_of(executable_path);
  if (folders.empty()) return false;
  // Only the innermost folder counts here: "C:\Debug\tools\app.exe" does not match.
  if (is_one_of(folders.back(), kConfigurationFolders)) return true;
  // The pair may stand at any depth, so "build\dev\bin\app.exe" matches too; the bound keeps i + 1
  // inside the list.
  for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
    if (equals_ascii_nocase(folders[i], "build") && is_one_of(folders[i + 1], kPresetFolders))
      return true;
  }
  return false;
}

std::string toast_identity_for(std::string_view executable_path, std::string_view app_identifier) {
  return std::string(runs_from_build_tree(executable_path) ? kDevelopmentToastIdentity
                                                           : app_identifier);
}

}  // namespace brevanto::notification
