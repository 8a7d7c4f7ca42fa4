/*
 * Turns a failure into a text report on standard error, then hands over to the platform's
 * terminate_abnormally, which does not return.
 */
#include "src/lib/fatal.h"

#include <cstdio>

#include "src/base/thread.h"

namespace brevanto::lib {

std::string fatal_report(std::string_view thread_name, std::string_view message,
                         const std::source_location& where) {
  std::string report = "thread '";
  report += thread_name;
  report += "' failed at ";
  report += where.file_name();
  report += ':';
  report += std::to_string(where.line());
  report += ":\n";
  report += message;
  report += '\n';
  return report;
}

void fatal_error(std::string_view message, std::source_location where) noexcept {
  try {
    const std::string report = fatal_report(thread::current_name(), message, where);
    std::fwrite(report.data(), 1, report.size(), stderr);
  } catch (...) {
    // Building the report allocates and can throw; the bare message needs no new string, so the
    // reason still gets out.
    std::fwrite(message.data(), 1, message.size(), stderr);
    std::fputc('\n', stderr);
  }
  // The process end may skip stdio's own flushing.
  std::fflush(stderr);
  terminate_abnormally();
}

}  // namespace brevanto::lib
