/*
 * Fills a buffer from BCryptGenRandom in chunks of at most 1 GiB, since the call takes a 32-bit
 * length.
 */
#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "src/base/random.h"

namespace brevanto::random {

Result<void> fill(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const auto chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
    const NTSTATUS status =
        BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Failure codes of NTSTATUS are negative.
    if (status < 0) {
      return make_error("BCryptGenRandom failed: NTSTATUS " + std::to_string(status), status);
    }
    done += chunk;
  }
  return {};
}

}  // namespace brevanto::random
