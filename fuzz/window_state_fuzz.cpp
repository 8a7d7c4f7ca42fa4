// The window-state file. Property: what is read and written back reads again the same, and
// writing that again gives the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/check.h"
#include "services/window_state/window_state.h"

namespace ws = brevanto::window_state;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto map = ws::parse_state_file(text);
  if (!map.ok()) return 0;
  const std::string written = ws::format_state_file(*map);
  auto again = ws::parse_state_file(written);
  FUZZ_CHECK(again.ok(), "the written file does not read", again.ok() ? "" : again.error().message,
             written);
  FUZZ_CHECK(*again == *map, "the written file reads differently", written, text);
  FUZZ_CHECK(ws::format_state_file(*again) == written, "writing twice gives another text", written,
             text);
  return 0;
}
