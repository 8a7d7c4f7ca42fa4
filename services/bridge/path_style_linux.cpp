/*
 * Answers with the POSIX style, for builds that target Linux.
 */
#include "services/bridge/path_style.h"

namespace brevanto::bridge {

PathStyle native_path_style() noexcept { return PathStyle::Posix; }

}  // namespace brevanto::bridge
