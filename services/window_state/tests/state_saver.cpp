// A helper for the fault tests: saves two different record sets to one state file, one after
// the other, until it is killed. Usage: window_state_saver <file>. Prints "saving" once the
// first save is done.
#include <cstdio>
#include <string>

#include "services/window_state/file_replace.h"
#include "services/window_state/tests/saver_records.h"
#include "services/window_state/window_state.h"

int main(int argc, char** argv) {
  using namespace brevanto::window_state;
  if (argc != 2) return 2;
  const std::string texts[2] = {format_state_file(testing::saver_records(0)),
                                format_state_file(testing::saver_records(1))};
  for (unsigned long n = 0;; ++n) {
    if (!replace_file_contents(argv[1], texts[n % 2])) return 1;
    if (n == 0) {
      std::puts("saving");
      std::fflush(stdout);
    }
  }
}
