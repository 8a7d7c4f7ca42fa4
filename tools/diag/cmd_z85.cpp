/*
 * Turns a line of hex digits into bytes and answers with their Z85 text or the first error.
 */
#include <cstdint>
#include <vector>

#include "src/base/z85.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

json::Json z85_line(std::string_view line) {
  auto bytes = parse_hex(line);
  if (!bytes) return error(bytes.error().message);
  // parse_hex returns chars, so the bytes are copied into unsigned ones for the encoder.
  const std::vector<std::uint8_t> data(bytes->begin(), bytes->end());
  auto text = z85::encode(data);
  if (!text) return error(text.error().message);
  return json::Json{{"text", *text}};
}

BREVANTO_DIAG_COMMAND("z85", "hex bytes -> {\"text\"}", z85_line);

}  // namespace
}  // namespace brevanto::diag
