// A replace that fails at the last step: another program holds the old file open without
// sharing deletion, so it cannot be replaced. The old file must stay as it was.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/window_state/file_replace.h"
#include "services/window_state/tests/temp_folder.h"

namespace brevanto::window_state {
namespace {

TEST(ReplaceFileContents, AFileHeldOpenByAnotherProgramIsLeftAsItWas) {
  testing::TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  const std::string old_text = "{\n  \"main\": [800, 600, 0, 0, 0, 0, false, true, true, false]\n}";
  testing::write_text(path, old_text);

  HANDLE held = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  auto result = replace_file_contents(path, "{}");
  CloseHandle(held);

  ASSERT_FALSE(result);
  EXPECT_EQ(testing::read_text(path), old_text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
}

}  // namespace
}  // namespace brevanto::window_state
