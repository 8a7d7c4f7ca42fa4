/*
 * Launches real programs through the system opener and checks which address reaches them. Each
 * test first builds a FakeHandler, which puts a log path in an environment variable and registers
 * a scheme. The opener then starts opener_log_handler.exe, a separate process that finds the log
 * through that variable, and the test polls the file and compares its text. The handler must exist
 * before open is called and live until the log has been read, since its destructor deletes the
 * log.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "src/opener/external_opener.h"

namespace brevanto::opener {
namespace {

std::wstring wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

std::filesystem::path own_folder() {
  // GetModuleFileNameW returns the length without the terminator, so the resize cuts the unused
  // zeros off the buffer.
  std::wstring path(MAX_PATH, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return std::filesystem::path(path).parent_path();
}

// A scheme of this test's own, whose open command is the logging handler; removed at the end.
class FakeHandler {
 public:
  FakeHandler() {
    // Process id and tick count keep test processes running side by side apart: process 1234 at
    // tick 5000 gives the scheme brevanto-test-1234-5000.
    const std::string unique =
        std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount64());
    scheme_ = "brevanto-test-" + unique;
    log_ = std::filesystem::temp_directory_path() / wide("brevanto-opener-" + unique + ".log");
    SetEnvironmentVariableW(L"BREVANTO_OPENER_LOG", log_.c_str());
    // The quotes around the path keep a space in it from splitting the command; those around %1
    // keep the address one argument, and so one log line.
    const std::wstring command =
        L"\"" + (own_folder() / L"opener_log_handler.exe").wstring() + L"\" \"%1\"";
    const std::wstring key = wide(scheme_) + L"\\shell\\open\\command";
    // Sizes are in bytes and include the terminator, so a command of 10 characters counts as 22.
    // The null value name sets the key's default value. If either write fails, registered_ stays
    // false for the test to assert on.
    registered_ = RegSetKeyValueW(HKEY_CLASSES_ROOT, wide(scheme_).c_str(), L"URL Protocol", REG_SZ,
                                  L"", sizeof(wchar_t)) == ERROR_SUCCESS &&
                  RegSetKeyValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, REG_SZ, command.c_str(),
                                  static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) ==
                      ERROR_SUCCESS;
  }
  ~FakeHandler() {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, wide(scheme_).c_str());
    // With an error code, remove does not throw from the destructor when no log was ever written.
    std::error_code ignored;
    std::filesystem::remove(log_, ignored);
  }
  FakeHandler(const FakeHandler&) = delete;
  FakeHandler& operator=(const FakeHandler&) = delete;

  [[nodiscard]] bool registered() const { return registered_; }
  [[nodiscard]] const std::string& scheme() const { return scheme_; }

  // The handler's log once it has `lines` lines, or what it has after a while.
  [[nodiscard]] std::string wait_for_lines(std::size_t lines) const {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      std::ifstream file(log_, std::ios::binary);
      std::stringstream content;
      content << file.rdbuf();
      text = content.str();
      // Counting line ends rather than bytes means a half-written line does not end the wait.
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

 private:
  std::string scheme_;
  std::filesystem::path log_;
  bool registered_ = false;
};

TEST(ShellOpener, HandsTheAddressToItsRegisteredProgramUnchanged) {
  FakeHandler handler;
  ASSERT_TRUE(handler.registered());
  const std::string address = handler.scheme() + ":mail/INBOX?to=a%20b&cc=c#top";
  const auto opened = make_system_opener()->open(address);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(handler.wait_for_lines(1), address + "\n");
}

TEST(ShellOpener, AGivenProgramGetsTheAddressAsItsArgument) {
  FakeHandler handler;
  // This test needs the handler only for its log and variable: the program is named outright, so
  // registration is not asserted.
  const std::string program = (own_folder() / L"opener_log_handler.exe").string();
  const auto opened = make_system_opener()->open("https://mail.example/x?y=1", program);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(handler.wait_for_lines(1), "https://mail.example/x?y=1\n");
}

}  // namespace
}  // namespace brevanto::opener
