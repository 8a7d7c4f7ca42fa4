// brevanto-diag: the program's portable decisions, one input line in, one JSON line out.
//
// Each subcommand lives in its own cmd_*.cpp and registers itself with BREVANTO_DIAG_COMMAND.
// A handler gets one input line (without its line ending) and returns the JSON object to print;
// a bad line answers {"error": "..."} and the tool goes on with the next line.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "src/base/json.h"

namespace brevanto::diag {

using LineHandler = std::function<json::Json(std::string_view line)>;

struct Command {
  const char* name;
  const char* summary;
  LineHandler handler;
};

bool register_command(Command command);

[[nodiscard]] inline json::Json error(std::string message) {
  return json::Json{{"error", std::move(message)}};
}

// Hex digits (spaces allowed between bytes) to bytes.
[[nodiscard]] Result<std::string> parse_hex(std::string_view hex);

}  // namespace brevanto::diag

#define BREVANTO_DIAG_CONCAT_(a, b) a##b
#define BREVANTO_DIAG_CONCAT(a, b) BREVANTO_DIAG_CONCAT_(a, b)
#define BREVANTO_DIAG_COMMAND(name, summary, handler)                           \
  static const bool BREVANTO_DIAG_CONCAT(brevanto_diag_registered_, __LINE__) = \
      ::brevanto::diag::register_command({name, summary, handler})
