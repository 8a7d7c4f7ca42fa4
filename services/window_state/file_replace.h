// Replacing a file's contents so that a crash, a full disk or a power cut during the write
// leaves either the old contents or the new ones, never an empty or half-written file: the new
// text goes to a temporary file in the same folder, is flushed to the disk, and then takes the
// old file's place in one rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "src/base/result.h"

namespace brevanto::window_state {

// Writes `contents` to `path` as described above. The folder must exist. On failure the file
// at `path` is untouched and the temporary file is removed.
[[nodiscard]] Result<void> replace_file_contents(const std::filesystem::path& path,
                                                 std::string_view contents);

}  // namespace brevanto::window_state
