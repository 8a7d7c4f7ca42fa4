/*
 * Prints the exception being handled to standard error in debug builds, and compiles to an empty
 * function under NDEBUG.
 */
#include "src/base/trace.h"

#include <cstdio>
#include <exception>

namespace brevanto::trace {

void dropped([[maybe_unused]] std::string_view where) noexcept {
#ifndef NDEBUG
  const char* what = "an exception of unknown type";
  try {
    // Rethrowing gives access to the exception's type; with none in flight the default text stays.
    if (const std::exception_ptr current = std::current_exception())
      std::rethrow_exception(current);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the unknown type is named above
  }
  std::fprintf(stderr, "brevanto: %.*s: dropped %s\n", static_cast<int>(where.size()), where.data(),
               what);
#endif
}

}  // namespace brevanto::trace
