// Faults around the state file: a folder that cannot be written, a full disk, and a process
// killed in the middle of a save. Each leaves the previous file as it was and readable, and
// the store's exit stays silent.
#include <linux/capability.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "services/window_state/tests/saver_records.h"
#include "services/window_state/tests/temp_folder.h"
#include "services/window_state/window_state_store.h"
#include "src/base/random.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

extern char** environ;

namespace brevanto::window_state {
namespace {

namespace fs = std::filesystem;
using shell::testing::FakeApplication;
using shell::testing::FakeWindow;

constexpr std::string_view kOldText = R"({"main":[1000,700,100,50,0,0,false,true,true,false]})";

// Takes from the calling thread the capabilities that let root write anywhere, so that file
// permissions hold for it as for a user (capabilities belong to one thread on Linux).
class WithoutOverride {
 public:
  WithoutOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
      reduced[cap / 32].effective &= ~(1u << (cap % 32));
    }
    active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
  }
  WithoutOverride(const WithoutOverride&) = delete;
  WithoutOverride& operator=(const WithoutOverride&) = delete;
  ~WithoutOverride() {
    if (active_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

class StateFileFault : public ::testing::Test {
 protected:
  std::shared_ptr<WindowStateStore> start_store(const fs::path& folder) {
    auto store =
        std::make_shared<WindowStateStore>([folder]() -> Result<fs::path> { return folder; });
    EXPECT_TRUE(store->start(app_));
    auto window = std::make_shared<FakeWindow>("main");
    window->visible = false;
    app_.add_window(window);
    store->window_created(app_, window);
    window->inner = {1400, 900};  // the geometry a failed save would have written
    return store;
  }

  static std::size_t entries(const fs::path& folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
  }

  testing::TempFolder folder_;
  FakeApplication app_;
};

TEST_F(StateFileFault, AReadOnlyFolderKeepsTheOldFileAndTheExitIsSilent) {
  const fs::path file = folder_.path() / ".window-state.json";
  testing::write_text(file, kOldText);
  auto store = start_store(folder_.path());
  ::chmod(folder_.path().c_str(), 0555);
  {
    WithoutOverride as_a_user;
    const auto saved = store->save(app_, WindowStateFlags::all());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().code, EACCES) << saved.error().message;
    store->exit(app_);
  }
  ::chmod(folder_.path().c_str(), 0755);
  EXPECT_EQ(testing::read_text(file), kOldText);
  EXPECT_EQ(entries(folder_.path()), 1u);
}

// A full disk: the folder named by BREVANTO_SMALL_FS_DIR lies on a small file system (the
// ctest case that mounts one sets it); otherwise a file-size limit makes the write fail part
// of the way through, as a full disk does (EFBIG rather than ENOSPC).
TEST_F(StateFileFault, AFullDiskKeepsTheOldFileAndLeavesNoTemporaryFile) {
  const char* small_fs = std::getenv("BREVANTO_SMALL_FS_DIR");
  const fs::path folder = small_fs ? fs::path(small_fs) : folder_.path();
  const fs::path file = folder / ".window-state.json";
  testing::write_text(file, kOldText);
  auto store = start_store(folder);
  // Hundreds of windows make a file far larger than the room left.
  for (int i = 0; i < 2000; ++i) {
    auto window = std::make_shared<FakeWindow>("window-" + std::to_string(i));
    window->visible = false;
    app_.add_window(window);
    store->window_created(app_, window);
  }

  Result<void> saved;
  if (small_fs) {
    // Fill what is left but a little.
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), block.size())) {
    }
    filler.close();
    fs::resize_file(folder / "filler", fs::file_size(folder / "filler") - 8192);
    saved = store->save(app_, WindowStateFlags::all());
    EXPECT_EQ(saved ? 0 : saved.error().code, ENOSPC);
    store->exit(app_);
    fs::remove(folder / "filler");
  } else {
    rlimit saved_limit{};
    ::getrlimit(RLIMIT_FSIZE, &saved_limit);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_limit;
    limit.rlim_cur = 16 * 1024;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    saved = store->save(app_, WindowStateFlags::all());
    store->exit(app_);
    ::setrlimit(RLIMIT_FSIZE, &saved_limit);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(saved ? 0 : saved.error().code, EFBIG);
  }
  ASSERT_FALSE(saved);
  EXPECT_EQ(testing::read_text(file), kOldText);
  EXPECT_EQ(entries(folder), 1u) << "a temporary file was left behind";
}

// The saver writes two record sets in turn until it is killed; wherever the kill lands, the
// file holds one of the two, whole.
TEST_F(StateFileFault, AProcessKilledDuringASaveLeavesAWholeFile) {
  const fs::path saver = fs::read_symlink("/proc/self/exe").parent_path() / "window_state_saver";
  const fs::path file = folder_.path() / ".window-state.json";
  const WindowStateMap expected[2] = {testing::saver_records(0), testing::saver_records(1)};
  int seen[2] = {0, 0};
  for (int round = 0; round < 25; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string program = saver.string();
    const std::string target = file.string();
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(target.c_str()), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    ASSERT_GT(::read(out[0], line, sizeof line - 1), 0) << "the saver did not start";
    ::close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(random::next_u32() % 20000));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));

    auto read = read_state_file(file);
    ASSERT_TRUE(read) << "round " << round << ": " << read.error().message;
    ASSERT_TRUE(*read == expected[0] || *read == expected[1]) << "round " << round;
    ++seen[*read == expected[1] ? 1 : 0];
    // A kill between the temporary file's creation and its rename leaves the temporary file;
    // the next save does not depend on it.
    for (const auto& entry : fs::directory_iterator(folder_.path())) {
      if (entry.path() != file) fs::remove(entry.path());
    }
  }
  std::printf("killed during a save 25 times: %d times the first set was whole, %d the second\n",
              seen[0], seen[1]);
}

}  // namespace
}  // namespace brevanto::window_state
