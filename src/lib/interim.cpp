/*
 * Works out per-user folders from the environment on each call, without creating them or checking
 * that they exist.
 */
#include "src/lib/interim.h"

#include <cstdlib>

namespace brevanto::lib::interim {

std::string local_data_folder() {
  std::string base;
  // A variable set to an empty string counts as unset, so HOME is tried next.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.local/share";
  } else {
    // Gives ./com.brevanto.desktop, relative to the working directory, where config_folder returns
    // an error.
    base = ".";
  }
  return base + "/com.brevanto.desktop";
}

Result<std::filesystem::path> config_folder() {
  std::filesystem::path base;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config) {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".config";
  } else {
    return make_error("no configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
  }
  return base / "com.brevanto.desktop";
}

}  // namespace brevanto::lib::interim
