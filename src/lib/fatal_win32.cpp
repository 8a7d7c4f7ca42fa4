#include <windows.h>

#include "src/lib/fatal.h"

namespace brevanto::lib {

void terminate_abnormally() noexcept {
  // Fast-fail with the fatal-application-exit code: status 0xC0000409, no handlers, no unwinding.
  __asm__ volatile("int $0x29" : : "c"(7) : "memory");
  TerminateProcess(GetCurrentProcess(), 0xC0000409);
  __builtin_unreachable();
}

}  // namespace brevanto::lib
