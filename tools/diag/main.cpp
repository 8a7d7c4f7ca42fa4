/*
 * Runs the handler of the subcommand named by the single argument on each line of standard input
 * and prints one JSON line for each. Handlers enter the shared registry through register_command
 * during static initialization, so main and usage only read it.
 */
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/diag/diag.h"

namespace brevanto::diag {
namespace {

// The function-local static is built on first use, so registration works whichever source file's
// initializers run first.
std::vector<Command>& registry() {
  static std::vector<Command> commands;
  return commands;
}

int usage(const char* program) {
  std::fprintf(stderr, "usage: %s SUBCOMMAND < lines\n\nsubcommands:\n", program);
  auto commands = registry();
  std::sort(commands.begin(), commands.end(),
            [](const Command& a, const Command& b) { return std::string_view(a.name) < b.name; });
  for (const auto& c : commands) std::fprintf(stderr, "  %-12s %s\n", c.name, c.summary);
  return 2;
}

}  // namespace

bool register_command(Command command) {
  registry().push_back(std::move(command));
  return true;
}

Result<std::string> parse_hex(std::string_view hex) {
  std::string out;
  // Holds the first digit of a byte until its second arrives, or -1 when none is waiting: "4a"
  // stores 4, then appends 4 * 16 + 10 = 74.
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == '\t')
      continue;
    else
      return make_error(std::string("not a hex digit: '") + c + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) return make_error("odd number of hex digits");
  return out;
}

}  // namespace brevanto::diag

int main(int argc, char** argv) {
  using namespace brevanto::diag;
  if (argc != 2) return usage(argv[0]);
  const std::string_view name = argv[1];
  const auto& commands = registry();
  const auto it = std::find_if(commands.begin(), commands.end(),
                               [&](const Command& c) { return name == c.name; });
  if (it == commands.end()) return usage(argv[0]);
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    // getline removes only the newline, so CRLF input would otherwise leave a carriage return in
    // the handler's line.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    brevanto::json::Json out;
    try {
      out = it->handler(line);
    } catch (const std::exception& e) {
      out = error(e.what());
    }
    // Flushing every answer lets a caller on a pipe send one line and wait for its reply.
    std::cout << brevanto::json::dump(out) << '\n' << std::flush;
  }
  return 0;
}
