// A write that fails half-way, made real: a file-size limit stops the temporary file's write
// part of the way through (EFBIG), as a full disk would.
#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "services/window_state/file_replace.h"
#include "services/window_state/tests/temp_folder.h"

namespace brevanto::window_state {
namespace {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previous_handler_ = ::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of ending the process
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previous_handler_);
  }

 private:
  rlimit saved_{};
  sighandler_t previous_handler_;
};

TEST(ReplaceFileContents, AWriteThatFailsHalfWayLeavesTheOldFile) {
  testing::TempFolder folder;
  const auto path = folder.path() / ".window-state.json";
  const std::string old_text = "{\n  \"main\": [800, 600, 0, 0, 0, 0, false, true, true, false]\n}";
  testing::write_text(path, old_text);

  Result<void> result;
  {
    FileSizeLimit limit(4096);
    result = replace_file_contents(path, std::string(64 * 1024, ' ') + "{}");
  }
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, EFBIG) << result.error().message;
  EXPECT_EQ(testing::read_text(path), old_text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1u) << "the temporary file was left behind";
}

}  // namespace
}  // namespace brevanto::window_state
