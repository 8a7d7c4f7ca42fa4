/*
 * Runs replace_file_contents on real files in a fresh folder, with one series of writes that
 * succeed and two targets that must fail. The tests look at the result, at the text on disk and,
 * through names_in, at the folder's listing, where a temporary file left behind would show up as
 * an extra name.
 */
#include "services/window_state/file_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "services/window_state/tests/temp_folder.h"

namespace brevanto::window_state {
namespace {

// The directory iterator gives names in no fixed order, so comparing the result with a list is
// reliable only for one name or none.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

TEST(ReplaceFileContents, CreatesThenReplacesLeavingOnlyTheFile) {
  testing::TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  ASSERT_TRUE(replace_file_contents(path, "{\n  \"a\": 1\n}"));
  EXPECT_EQ(testing::read_text(path), "{\n  \"a\": 1\n}");
  const std::string bigger(100000, 'x');
  ASSERT_TRUE(replace_file_contents(path, bigger));
  EXPECT_EQ(testing::read_text(path), bigger);
  ASSERT_TRUE(replace_file_contents(path, "{}"));  // shorter: nothing of the old text remains
  EXPECT_EQ(testing::read_text(path), "{}");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{".window-state.json"});
}

TEST(ReplaceFileContents, FailsWithoutTouchingAnythingWhenTheFolderIsMissing) {
  testing::TempFolder folder;
  const auto path = folder.path() / "missing" / ".window-state.json";
  auto result = replace_file_contents(path, "{}");
  ASSERT_FALSE(result);
  // The error text carries the path, so the name of the missing folder is found in it.
  EXPECT_NE(result.error().message.find("missing"), std::string::npos) << result.error().message;
  EXPECT_TRUE(names_in(folder.path()).empty());
}

TEST(ReplaceFileContents, FailsWhenTheTargetIsAFolderAndKeepsIt) {
  testing::TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  std::filesystem::create_directory(path);
  // A file cannot be renamed over a folder, so the failure may come after the temporary file was
  // written; the listing below shows that it is gone again.
  testing::write_text(path / "inside", "kept");
  EXPECT_FALSE(replace_file_contents(path, "{}"));
  EXPECT_EQ(testing::read_text(path / "inside"), "kept");
  EXPECT_EQ(names_in(folder.path()), std::vector<std::string>{".window-state.json"});
}

}  // namespace
}  // namespace brevanto::window_state
