// The platform half of the guard: a lock between processes and an endpoint that receives
// `HandOverMessage`s. Windows: a named mutex and a hidden window reached with WM_COPYDATA.
// Linux: an flock'ed file and a Unix-domain socket beside it, served on the GLib main loop.
// Linux takes the lock before the toolkit starts (claim_early), so that a second launch hands
// over without a display and without paying for the toolkit and the web engine.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "src/base/result.h"
#include "src/single_instance/guard.h"
#include "src/single_instance/hand_over.h"

namespace brevanto::single_instance {

// The first instance's lock and endpoint. Releasing it (on the main thread, at exit) gives both
// up, so that the next launch becomes the first instance.
class GuardHandles;

struct GuardStart {
  // Set in the first instance (also when the lock could not be made: the process then runs
  // unguarded); empty in a second instance, which has handed over or given up looking.
  std::shared_ptr<GuardHandles> handles;
};

// A lock taken by claim_early, for start_guard.
class EarlyLock;

struct EarlyClaim {
  // A second launch that has handed over (or given up looking) and must end with status 0.
  bool handed_over = false;
  // A first launch's lock (Linux); empty where the lock is taken by start_guard (Windows).
  std::shared_ptr<EarlyLock> lock;
};

// Before anything else of the program starts: on Linux, takes the lock; a second launch hands
// over here, with the desktop's activation token of its launch beside the message. Windows
// takes its lock in start_guard, where its hand-over window is made, and answers an empty claim.
[[nodiscard]] EarlyClaim claim_early(std::string_view identifier);

// Replaces this process's image with `program`, started with `argv`, and hands it the lock that
// claim_early took; the new image's claim_early finds the lock and keeps it. This is how the
// Linux launcher starts the shell once it knows it is the first instance. Returns only when the
// program could not be started; the platforms without it (Windows) answer an error at once.
[[nodiscard]] Error continue_as(const std::string& program, char* const* argv, EarlyLock* lock);

// Takes the lock, or uses the one claim_early took. In the first instance, opens the endpoint,
// which then owns `record` and delivers to it on the main loop. In a second instance, looks for the
// endpoint (40 attempts, 25 ms apart), sends this process's working directory and arguments as a
// kind-1543 message, waits up to 10 s for the first instance to take it, and returns without
// handles. The names are those of guard_names(identifier).
[[nodiscard]] GuardStart start_guard(std::string_view identifier,
                                     std::shared_ptr<HandlerRecord> record,
                                     std::shared_ptr<EarlyLock> early = nullptr);

}  // namespace brevanto::single_instance
