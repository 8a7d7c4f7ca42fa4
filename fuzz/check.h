// Property checks for fuzz targets: a failed check prints what was seen and aborts, which
// libFuzzer reports as a crash and saves the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brevanto::fuzz {

[[noreturn]] inline void fail(const char* file, int line, std::string_view what,
                              std::string_view seen, std::string_view input) {
  std::fprintf(stderr, "%s:%d: property failed: %.*s\n  seen:  %.*s\n  input: %.*s\n", file, line,
               static_cast<int>(what.size()), what.data(), static_cast<int>(seen.size()),
               seen.data(), static_cast<int>(input.size()), input.data());
  std::abort();
}

}  // namespace brevanto::fuzz

#define FUZZ_CHECK(condition, what, seen, input)                                     \
  do {                                                                               \
    if (!(condition)) ::brevanto::fuzz::fail(__FILE__, __LINE__, what, seen, input); \
  } while (false)
