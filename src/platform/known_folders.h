// Per-user base folders of the system: where a program keeps its roaming data, its local data
// and its cache. Windows answers with its known folders, Linux with the XDG base directories.
// Asking for a folder never creates it.
#pragma once

#include <filesystem>

#include "src/base/result.h"

namespace brevanto::platform {

enum class KnownFolder {
  // Data that follows the user between machines: FOLDERID_RoamingAppData; $XDG_CONFIG_HOME.
  RoamingData,
  // Data that stays on this machine: FOLDERID_LocalAppData; $XDG_DATA_HOME.
  LocalData,
  // Data that may be thrown away: FOLDERID_LocalAppData; $XDG_CACHE_HOME.
  Cache,
  // Where the user's downloads go: FOLDERID_Downloads; XDG_DOWNLOAD_DIR (the environment, else
  // $XDG_CONFIG_HOME/user-dirs.dirs), else $HOME/Downloads.
  Downloads,
};

class KnownFolders {
 public:
  virtual ~KnownFolders() = default;
  // The folder's absolute path, or an error when the system cannot supply it.
  [[nodiscard]] virtual Result<std::filesystem::path> get(KnownFolder folder) const = 0;
};

// The system's answers, read on every call (nothing is cached).
[[nodiscard]] const KnownFolders& system_known_folders();

}  // namespace brevanto::platform
