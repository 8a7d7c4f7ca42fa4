/*
 * Judges one address by a chain of early returns, so that only an unprompted request from the
 * top-level document gets as far as the clock and the timestamp under the mutex.
 */
#include "src/opener/hand_over.h"

namespace brevanto::opener {

bool is_handed_over_scheme(std::string_view scheme) noexcept {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

HandOver HandOverGate::decide(const url::Url& address, const HandOverFacts& facts) {
  if (!is_handed_over_scheme(address.scheme())) return HandOver::DropScheme;
  if (facts.requester == Requester::Frame) return HandOver::DropFrame;
  if (facts.user_action == UserAction::Yes) return HandOver::Open;
  if (facts.requester != Requester::TopLevelDocument) return HandOver::DropFrame;
  const Clock::time_point now = now_();
  std::lock_guard lock(mutex_);
  // With the last unprompted address at 0 ms, one at 2999 is dropped and one at 3000 opens; a drop
  // leaves the timestamp alone.
  if (last_unprompted_ && now - *last_unprompted_ < kQuietPeriod) return HandOver::DropTooSoon;
  last_unprompted_ = now;
  return HandOver::Open;
}

}  // namespace brevanto::opener
