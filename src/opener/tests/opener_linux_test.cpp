// The GIO opener against a fake default handler: a .desktop file in a private XDG data folder
// whose program appends each argument it gets to a log file.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "src/opener/external_opener.h"

namespace fs = std::filesystem;

namespace brevanto::opener {

// The private XDG root of this test process, made by main().
fs::path g_root;

namespace {

std::string read_log(const fs::path& log, std::size_t lines_wanted) {
  // The handler runs detached; wait (bounded, generous for a loaded machine) until it has
  // written what we expect.
  for (int i = 0; i < 600; ++i) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    if (static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')) >= lines_wanted) return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(GioOpener, HandsTheExactAddressToTheDefaultHandler) {
  auto opener = make_system_opener();
  const fs::path log = g_root / "handler.log";
  const std::string address = "https://example.com/a%20b?q=1&r=$(touch%20/tmp/x)#frag";
  ASSERT_TRUE(opener->open(address).ok());
  ASSERT_TRUE(opener->open("mailto:ana@example.com?subject=Lunch%20today").ok());
  // Two handlers run at once, so their lines may come in either order.
  std::istringstream lines(read_log(log, 2));
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got,
            (std::vector<std::string>{address, "mailto:ana@example.com?subject=Lunch%20today"}));
}

TEST(GioOpener, ReportsAnAddressNobodyHandles) {
  auto opener = make_system_opener();
  auto result = opener->open("brevanto-no-such-scheme:x");
  ASSERT_FALSE(result.ok());
  EXPECT_FALSE(result.error().message.empty());
}

}  // namespace
}  // namespace brevanto::opener

int main(int argc, char** argv) {
  using brevanto::opener::g_root;
  char dir_template[] = "/tmp/brevanto-opener-XXXXXX";
  if (!mkdtemp(dir_template)) return 1;
  g_root = dir_template;
  const fs::path data = g_root / "data";
  const fs::path config = g_root / "config";
  fs::create_directories(data / "applications");
  fs::create_directories(config);
  const fs::path log = g_root / "handler.log";
  const fs::path handler = g_root / "handler.sh";
  {
    std::ofstream script(handler);
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
  }
  fs::permissions(handler, fs::perms::owner_all);
  {
    std::ofstream desktop(data / "applications" / "brevanto-test-handler.desktop");
    desktop << "[Desktop Entry]\nType=Application\nName=Test handler\nNoDisplay=true\n"
            << "Exec=" << handler.string() << " %u\n"
            << "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
  }
  {
    std::ofstream mimeapps(config / "mimeapps.list");
    mimeapps << "[Default Applications]\n"
             << "x-scheme-handler/https=brevanto-test-handler.desktop\n"
             << "x-scheme-handler/mailto=brevanto-test-handler.desktop\n";
  }
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_DIRS", data.c_str(), 1);
  setenv("XDG_CONFIG_DIRS", config.c_str(), 1);
  setenv("HOME", g_root.c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ec;
  fs::remove_all(g_root, ec);
  return status;
}
