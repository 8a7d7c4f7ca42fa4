/*
 * Decodes one hand-over message given as text and prints the directory and arguments it carries,
 * or says that its kind is ignored.
 */
#include <charconv>
#include <cstdint>
#include <string>

#include "src/single_instance/hand_over.h"
#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

// "<kind> <hex bytes>": the message kind in decimal, then the payload.
json::Json handover_line(std::string_view line) {
  const auto space = line.find(' ');
  // Without a space, find returns npos and the whole line is the kind.
  const std::string_view kind_text = line.substr(0, space);
  std::uint64_t kind = 0;
  const auto [end, status] =
      std::from_chars(kind_text.data(), kind_text.data() + kind_text.size(), kind);
  // The end check refuses trailing text: "12x" parses as 12 but stops before the "x". A number too
  // large for 64 bits shows up in status.
  if (kind_text.empty() || status != std::errc{} || end != kind_text.data() + kind_text.size()) {
    return error("expected a decimal message kind, got \"" + std::string(kind_text) + "\"");
  }
  // A line with only a kind means an empty payload, not an error.
  auto bytes = parse_hex(space == std::string_view::npos ? std::string_view{} : line.substr(space));
  if (!bytes) return error(bytes.error().message);

  const auto request = single_instance::decode_hand_over(kind, bytes->data(), bytes->size());
  if (!request) return json::Json{{"ignored", true}};
  return json::Json{{"cwd", request->working_directory}, {"args", request->arguments}};
}

BREVANTO_DIAG_COMMAND("handover", "<kind> <hex payload> -> {\"cwd\", \"args\"} or {\"ignored\"}",
                      handover_line);

}  // namespace
}  // namespace brevanto::diag
