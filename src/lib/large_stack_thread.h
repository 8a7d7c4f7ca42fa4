// Runs one task on a new thread with a stack of a given size and waits for it: for work whose
// recursion needs more than a default thread stack.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "src/base/result.h"

namespace brevanto::lib {

// Starts the thread, names it, runs `task` and joins. Fails only when the thread cannot be
// created, with the system's error text.
[[nodiscard]] Result<void> run_on_large_stack(std::string name, std::size_t stack_bytes,
                                              std::function<void()> task);

}  // namespace brevanto::lib
