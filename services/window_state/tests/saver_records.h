// The two record sets the state saver writes in turn: a few hundred windows each, so that one
// save takes long enough to be interrupted in the middle.
#pragma once

#include <string>

#include "services/window_state/window_state.h"

namespace brevanto::window_state::testing {

inline WindowStateMap saver_records(int which) {
  WindowStateMap map;
  for (int i = 0; i < 400; ++i) {
    WindowState state;
    state.width = static_cast<std::uint32_t>(800 + i + which);
    state.height = 600;
    state.x = -i;
    state.y = which;
    state.maximized = which == 1;
    map.emplace("window-" + std::to_string(i), state);
  }
  return map;
}

}  // namespace brevanto::window_state::testing
