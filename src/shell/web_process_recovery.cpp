#include "src/shell/web_process_recovery.h"

#include <algorithm>
#include <utility>

#include "src/shell/web_gate.h"

namespace brevanto::shell {

WebProcessRecovery::WebProcessRecovery(std::string start_address, RecoveryLimits limits)
    : start_address_(std::move(start_address)), limits_(limits) {}

std::string WebProcessRecovery::address_after_crash(std::string_view committed,
                                                    std::string_view start_address) {
  if (committed.empty()) return std::string(start_address);
  const std::string origin = origin_of(committed);
  if (origin != "null" && origin == origin_of(start_address)) return std::string(committed);
  return std::string(start_address);
}

RecoveryStep WebProcessRecovery::process_ended(std::string_view committed, Clock::time_point now) {
  if (!last_end_ || now - *last_end_ >= limits_.period) in_a_row_ = 0;
  last_end_ = now;
  ++in_a_row_;
  RecoveryStep step;
  step.address = address_after_crash(committed, start_address_);
  if (in_a_row_ > limits_.attempts) {
    // A loop: the window stops reloading. An end while it shows its page (after the user's
    // Retry, say) keeps the count going until a period passes without one.
    step.kind = RecoveryStep::Kind::GiveUp;
    return step;
  }
  step.kind = RecoveryStep::Kind::Reload;
  if (in_a_row_ > 1) {
    auto delay = limits_.first_delay;
    for (unsigned i = 2; i < in_a_row_ && delay < limits_.longest_delay; ++i) delay *= 2;
    step.delay = std::min(delay, limits_.longest_delay);
  }
  return step;
}

}  // namespace brevanto::shell
