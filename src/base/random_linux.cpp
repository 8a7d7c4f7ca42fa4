/*
 * Fills a buffer from getrandom, looping because a call may return fewer bytes than asked or be
 * interrupted by a signal; other failures carry their errno.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "src/base/random.h"

namespace brevanto::random {

Result<void> fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(std::string("getrandom failed: ") + std::strerror(errno), errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace brevanto::random
