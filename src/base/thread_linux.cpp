/*
 * Sets and reads the calling thread's name through pthreads.
 */
#include <pthread.h>

#include "src/base/thread.h"

namespace brevanto::thread {

void set_current_name(std::string_view name) noexcept {
  // Linux allows 16 bytes with the terminator; a longer name would be refused outright, not
  // shortened.
  char buffer[16] = {};
  name.copy(buffer, sizeof buffer - 1);
  pthread_setname_np(pthread_self(), buffer);
}

std::string current_name() {
  char buffer[64] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0 || buffer[0] == '\0') {
    return "<unnamed>";
  }
  return buffer;
}

}  // namespace brevanto::thread
