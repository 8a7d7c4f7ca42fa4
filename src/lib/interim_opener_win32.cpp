/*
 * Answers each request to open an address with a fixed error.
 */
#include "src/lib/interim.h"

namespace brevanto::lib::interim {

Result<void> open_with_default_program(std::string_view) {
  return make_error("opening addresses is not supported by this build");
}

}  // namespace brevanto::lib::interim
