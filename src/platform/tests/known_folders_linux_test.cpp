/*
 * Checks the XDG lookup by changing environment variables around each call and comparing the
 * returned paths. This works in one process because the lookup reads the environment anew every
 * time. ScopedEnv sets and restores the variables, tables supply the values, and the download test
 * also writes a user-dirs.dirs file into a temporary configuration folder. The environment is
 * shared by the whole process, so these tests must not run on parallel threads.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "src/platform/known_folders.h"

namespace brevanto::platform {
namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The text is copied because the pointer from getenv may not survive the setenv below. An
    // empty old_ means the variable was unset, which the destructor tells apart from one set to an
    // empty text.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Not copied, so the name must outlive the object; the callers here pass string literals.
  const char* name_;
  std::optional<std::string> old_;
};

struct Case {
  KnownFolder folder;
  const char* variable;
  const char* value;  // null: unset
  const char* expected;
};

TEST(XdgKnownFolders, UseTheVariableWhenAbsoluteElseTheDefaultUnderHome) {
  // A fixed HOME makes the defaults independent of the account running the test: an unset
  // XDG_DATA_HOME gives /home/u/.local/share.
  const ScopedEnv home("HOME", "/home/u");
  constexpr Case kCases[] = {
      {KnownFolder::RoamingData, "XDG_CONFIG_HOME", "/x/config", "/x/config"},
      {KnownFolder::RoamingData, "XDG_CONFIG_HOME", nullptr, "/home/u/.config"},
      {KnownFolder::RoamingData, "XDG_CONFIG_HOME", "", "/home/u/.config"},
      {KnownFolder::RoamingData, "XDG_CONFIG_HOME", "relative/config", "/home/u/.config"},
      {KnownFolder::LocalData, "XDG_DATA_HOME", "/x/data", "/x/data"},
      {KnownFolder::LocalData, "XDG_DATA_HOME", nullptr, "/home/u/.local/share"},
      {KnownFolder::Cache, "XDG_CACHE_HOME", "/x/cache", "/x/cache"},
      {KnownFolder::Cache, "XDG_CACHE_HOME", nullptr, "/home/u/.cache"},
  };
  for (const auto& c : kCases) {
    // Lives for one round of the loop, so the variable is restored before the next row sets its
    // own.
    const ScopedEnv variable(c.variable, c.value);
    const auto path = system_known_folders().get(c.folder);
    ASSERT_TRUE(path.ok()) << c.variable << ": " << path.error().message;
    EXPECT_EQ(path->string(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(XdgKnownFolders, FailWithoutVariableOrHome) {
  const ScopedEnv home("HOME", nullptr);
  // HOME is cleared as well, because with it alone the lookup would succeed with the .config
  // default.
  const ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  const auto path = system_known_folders().get(KnownFolder::RoamingData);
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message.find("XDG_CONFIG_HOME"), std::string::npos);
}

// The download folder: the variable, else the user-dirs.dirs line (with $HOME expanded, the last
// line winning), else Downloads under HOME.
TEST(XdgKnownFolders, DownloadFolderFromVariableUserDirsOrHome) {
  struct DownloadCase {
    const char* variable;   // XDG_DOWNLOAD_DIR; null: unset
    const char* user_dirs;  // the file's text; null: no file
    const char* expected;
  };
  // In the third row the comment line does not start with the name and is skipped, then $HOME
  // becomes /home/u. In the fourth the indented line still counts and replaces /a with /b. In the
  // fifth the value has no quotes, so the default applies.
  constexpr DownloadCase kCases[] = {
      {"/x/dl", "XDG_DOWNLOAD_DIR=\"/elsewhere\"\n", "/x/dl"},
      {"relative", nullptr, "/home/u/Downloads"},
      {nullptr, "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n",
       "/home/u/Téléchargements"},
      {nullptr, "XDG_DOWNLOAD_DIR=\"/a\"\n  XDG_DOWNLOAD_DIR=\"/b\"\n", "/b"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOWNLOAD_DIR=relative\n",
       "/home/u/Downloads"},
      {nullptr, nullptr, "/home/u/Downloads"},
  };
  const auto config =
      std::filesystem::temp_directory_path() / ("brevanto-user-dirs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(config);
  const ScopedEnv home("HOME", "/home/u");
  const ScopedEnv config_home("XDG_CONFIG_HOME", config.c_str());
  for (const auto& c : kCases) {
    // Without this, a row that has no file would read the one left by the row before.
    std::filesystem::remove(config / "user-dirs.dirs");
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // get reads it.
    if (c.user_dirs) std::ofstream(config / "user-dirs.dirs") << c.user_dirs;
    const ScopedEnv variable("XDG_DOWNLOAD_DIR", c.variable);
    const auto path = system_known_folders().get(KnownFolder::Downloads);
    ASSERT_TRUE(path.ok()) << path.error().message;
    EXPECT_EQ(path->string(), c.expected) << (c.user_dirs ? c.user_dirs : "(no file)");
  }
  std::filesystem::remove_all(config);
}

}  // namespace
}  // namespace brevanto::platform
