// Built into the soak benchmark's program only (bench/soak.py): SIGUSR2 writes the sizes of the
// program's own tables to standard error as one line, "brevanto-tables " and a JSON object.
// A shipped program has no such handler, and SIGUSR2 keeps its default action there. (SIGUSR1
// is the JavaScript engine's, for its collector.)
#include <glib-unix.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "src/base/table_sizes.h"

namespace {

gboolean write_table_sizes(gpointer) noexcept {
  try {
    std::string line = "brevanto-tables {";
    bool first = true;
    for (const auto& [name, size] : brevanto::table_sizes::snapshot()) {
      if (!first) line += ", ";
      first = false;
      line += "\"" + name + "\": " + std::to_string(size);
    }
    line += "}\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  } catch (...) {
    // A benchmark's probe: nothing to do about it.
  }
  return G_SOURCE_CONTINUE;
}

// On the default main context, which the shell's loop runs: the sizes are read on the main
// thread, between the loop's other work.
const guint handler = g_unix_signal_add(SIGUSR2, write_table_sizes, nullptr);

}  // namespace
