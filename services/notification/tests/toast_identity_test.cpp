#include <gtest/gtest.h>

#include "services/notification/toast_identity.h"

namespace brevanto::notification {
namespace {

constexpr std::string_view kId = "com.brevanto.desktop";

TEST(ToastIdentity, TheDevelopmentIdentityIsPowerShells) {
  EXPECT_EQ(kDevelopmentToastIdentity.size(), 76u);
  EXPECT_TRUE(kDevelopmentToastIdentity.starts_with("{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\"));
}

TEST(ToastIdentity, BuildOutputFoldersBorrowTheDevelopmentIdentity) {
  struct Case {
    std::string_view path;
    bool from_build_tree;
  };
  constexpr Case kCases[] = {
      // Installed, or anywhere else: the application identifier.
      {R"(C:\Users\u\AppData\Local\Brevanto\Brevanto.exe)", false},
      {R"(C:\Program Files\Brevanto\Brevanto.exe)", false},
      {R"(C:\Users\build\AppData\Local\Brevanto\Brevanto.exe)", false},  // a user named build
      {R"(C:\Release\tools\Brevanto.exe)", false},  // not the executable's own folder
      {R"(C:\x\Releases\Brevanto.exe)", false},
      {R"(C:\x\build\release.exe)", false},  // a file name is not a folder
      {R"(C:\x\build\)", false},
      {"Brevanto.exe", false},
      {"", false},
      // This project's build trees, build\<preset>\..., any case, either separator.
      {R"(C:\src\brevanto\build\windows-cross\src\app\brevanto.exe)", true},
      {R"(Z:\work\brevanto\BUILD\Dev\src\app\brevanto.exe)", true},
      {"/home/u/brevanto/build/release/src/app/brevanto", true},
      {R"(\\?\C:\b\build\sanitize\tests\t.exe)", true},
      {R"(\\server\share\b\build\demo\src\app\brevanto.exe)", true},
      // Configuration output folders of multi-configuration generators.
      {R"(C:\proj\out\Release\Brevanto.exe)", true},
      {R"(C:\proj\out\debug\Brevanto.exe)", true},
      {R"(C:\proj\out\RelWithDebInfo\Brevanto.exe)", true},
      {"C:/proj/out/MinSizeRel/Brevanto.exe", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(runs_from_build_tree(c.path), c.from_build_tree) << c.path;
    EXPECT_EQ(toast_identity_for(c.path, kId), c.from_build_tree ? kDevelopmentToastIdentity : kId)
        << c.path;
  }
}

}  // namespace
}  // namespace brevanto::notification
