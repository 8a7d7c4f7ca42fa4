#include "services/window_state/window_state.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

// A window-state file, read as the store reads it at start-up: the records it would restore,
// or why the whole file would be ignored.
json::Json state_file_line(std::string_view line) {
  if (line.empty()) return error("expected a file path");
  auto map = window_state::read_state_file(std::filesystem::path(std::string(line)));
  if (!map) return error(map.error().message);
  return window_state::to_json(*map);
}

BREVANTO_DIAG_COMMAND("state-file", "window-state file path -> {label: record} or error",
                      state_file_line);

}  // namespace
}  // namespace brevanto::diag
