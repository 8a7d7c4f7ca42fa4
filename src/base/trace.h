// A trace for failures that the program drops on purpose: a catch-all that keeps an exception from
// crossing a boundary (a C callback, a thread body, a COM method) still leaves a line behind it in
// debug builds, so that no failure disappears without a word while the program is being worked on.
#pragma once

#include <string_view>

namespace brevanto::trace {

// Call inside a catch block: in debug builds writes "brevanto: <where>: dropped <what>" to standard
// error, where <what> is the exception's text; in release builds does nothing.
void dropped(std::string_view where) noexcept;

}  // namespace brevanto::trace
