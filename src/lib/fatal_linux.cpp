#include <unistd.h>

#include "src/lib/fatal.h"

namespace brevanto::lib {

void terminate_abnormally() noexcept {
  // Linux has no fast-fail service. _exit ends every thread at once with a fixed status: no
  // atexit hook, no destructor, no stdio flush beyond the report's own, and, unlike abort(), no
  // signal, so no core dump and nothing for a desktop's crash reporter to pick up.
  ::_exit(kFatalExitStatus);
}

}  // namespace brevanto::lib
