#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "src/platform/known_folders.h"

namespace brevanto::platform {
namespace {

// Sets or clears one environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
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
    const ScopedEnv variable(c.variable, c.value);
    const auto path = system_known_folders().get(c.folder);
    ASSERT_TRUE(path.ok()) << c.variable << ": " << path.error().message;
    EXPECT_EQ(path->string(), c.expected) << c.variable << "=" << (c.value ? c.value : "(unset)");
  }
}

TEST(XdgKnownFolders, FailWithoutVariableOrHome) {
  const ScopedEnv home("HOME", nullptr);
  const ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  const auto path = system_known_folders().get(KnownFolder::RoamingData);
  ASSERT_FALSE(path.ok());
  EXPECT_NE(path.error().message.find("XDG_CONFIG_HOME"), std::string::npos);
}

}  // namespace
}  // namespace brevanto::platform
