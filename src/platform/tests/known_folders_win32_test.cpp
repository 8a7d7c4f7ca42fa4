/*
 * Asks Windows itself for the application data folders and checks how they relate, so the full
 * paths depend on the account running the test.
 */
#include <gtest/gtest.h>

#include "src/platform/known_folders.h"

namespace brevanto::platform {
namespace {

TEST(WindowsKnownFolders, RoamingAndLocalAppDataAreAbsoluteAndDistinct) {
  const auto roaming = system_known_folders().get(KnownFolder::RoamingData);
  const auto local = system_known_folders().get(KnownFolder::LocalData);
  const auto cache = system_known_folders().get(KnownFolder::Cache);
  ASSERT_TRUE(roaming.ok()) << roaming.error().message;
  ASSERT_TRUE(local.ok()) << local.error().message;
  ASSERT_TRUE(cache.ok()) << cache.error().message;
  EXPECT_TRUE(roaming->is_absolute());
  EXPECT_NE(*roaming, *local);
  EXPECT_EQ(*local, *cache);  // the cache lives in local application data on Windows
  EXPECT_EQ(roaming->filename(), "Roaming");
  EXPECT_EQ(local->filename(), "Local");
}

}  // namespace
}  // namespace brevanto::platform
