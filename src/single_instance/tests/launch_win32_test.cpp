// Windows-only process tests: the hand-over window as another process finds it.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "src/base/text.h"
#include "src/single_instance/hand_over.h"
#include "src/single_instance/tests/child_process.h"

namespace brevanto::single_instance::testing {
namespace {

using namespace std::chrono_literals;

std::wstring to_wide(const std::string& utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

TEST(GuardProcesses, HandOverWindowHasTheProtocolsClassTitleAndStyles) {
  GuardSandbox sandbox;
  const std::string home = sandbox.make_folder("home");
  ChildProcess first({probe_path(), sandbox.identifier()}, home);
  ASSERT_EQ(first.read_line(15s), "starting");
  ASSERT_EQ(first.read_line(15s), "first");

  const GuardNames names = guard_names(sandbox.identifier());
  const HWND window =
      FindWindowW(to_wide(names.window_class).c_str(), to_wide(names.window_title).c_str());
  ASSERT_NE(window, nullptr);
  // The system adds WS_CLIPSIBLINGS to every top-level window; the rest is what the guard set.
  // (The size is the system's too: it widens a window created 0 x 0 to its minimum.)
  EXPECT_EQ(static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_STYLE)) & ~WS_CLIPSIBLINGS,
            0x90000000u);
  EXPECT_EQ(static_cast<std::uint32_t>(GetWindowLongPtrW(window, GWL_EXSTYLE)), 0x080800A0u);
  EXPECT_EQ(GetParent(window), nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  EXPECT_NE(owner, GetCurrentProcessId());
}

}  // namespace
}  // namespace brevanto::single_instance::testing
