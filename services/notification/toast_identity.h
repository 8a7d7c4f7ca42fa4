// The identity a toast is raised under. Windows shows a toast only for an application
// user-model id it knows (an installed Start-menu shortcut carries ours); a program run straight
// from the development build tree has no such shortcut, so it borrows the id of Windows
// PowerShell, which every Windows installation registers.
#pragma once

#include <string>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::notification {

// Windows PowerShell's application user-model id (76 characters).
inline constexpr std::string_view kDevelopmentToastIdentity =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// Whether an executable at `executable_path` (either separator, any letter case) runs from a
// development build output folder: under one of this project's build trees
// ("build\<preset>\...", as CMakePresets.json lays them out), or directly in a configuration's
// output folder ("Debug", "Release", "RelWithDebInfo", "MinSizeRel").
[[nodiscard]] bool runs_from_build_tree(std::string_view executable_path);

// The toast identity for an executable at `executable_path`: `app_identifier`, or
// kDevelopmentToastIdentity when it runs from the build tree.
[[nodiscard]] std::string toast_identity_for(std::string_view executable_path,
                                             std::string_view app_identifier);

// This process's toast identity. On Windows the rule above, applied to the executable's own
// path; fails with the system's error text when that path cannot be determined. Elsewhere
// `app_identifier` itself (the desktop-entry name of the Linux notification service).
[[nodiscard]] Result<std::string> toast_identity(std::string_view app_identifier);

}  // namespace brevanto::notification
