// The Linux program's entry: a small launcher that links neither GTK nor the web engine. It takes
// the single-instance lock first; a second launch hands over to the running instance and ends
// with status 0 at once, without a display and without loading the toolkit's libraries, whose
// loading alone costs more than the hand-over. A first launch replaces itself with the shell
// executable beside it (same process, same arguments), handing it the lock.
#include <linux/limits.h>
#include <unistd.h>

#include <string>

#include "manifest/app_manifest.h"
#include "src/base/thread.h"
#include "src/lib/fatal.h"
#include "src/single_instance/guard_transport.h"

namespace {

// The shell executable, beside this one (symbolic links followed).
std::string shell_path() {
  char self[PATH_MAX + 1] = {};
  const ssize_t size = ::readlink("/proc/self/exe", self, PATH_MAX);
  std::string folder = size > 0 ? std::string(self, static_cast<std::size_t>(size)) : "";
  folder = folder.substr(0, folder.rfind('/') + 1);
  return folder + BREVANTO_SHELL_FILE;
}

}  // namespace

int main(int, char** argv) {
  using namespace brevanto;
  thread::set_current_name("main");
  single_instance::EarlyClaim claim = single_instance::claim_early(manifest::kIdentifier);
  if (claim.handed_over) return 0;
  const Error failed = single_instance::continue_as(shell_path(), argv, claim.lock.get());
  lib::fatal_error(std::string(lib::kCouldNotStart) + ": " + failed.message);
}
