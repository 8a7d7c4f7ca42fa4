#include <csignal>
#include <cstdlib>

#include "src/lib/fatal.h"

namespace brevanto::lib {

void terminate_abnormally() noexcept {
  // Abort with the default disposition: no handler of ours or of a library gets to run, no
  // atexit hook, no destructor; the status shows the process was killed by SIGABRT.
  std::signal(SIGABRT, SIG_DFL);
  std::abort();
}

}  // namespace brevanto::lib
