// What a window does when the web engine's content process under it ends (a crash, the system
// ending it for memory, a kill): it loads its page again in a new process, first at once, then
// after a growing wait; and when the process ends again and again within a short time (a page
// that crashes the engine on every load), it stops and leaves the failure page with its Retry
// button to the user, so that a crash loop never spins.
//
// Portable: each shell tells it when its engine's process ended and does what it answers
// (WebKitGTK: `web-process-terminated`; WebView2: `ProcessFailed`).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brevanto::shell {

struct RecoveryLimits {
  // Ends in a row, each less than `period` after the one before, that are recovered; the next
  // one gives up. An end `period` or more after the last starts the count afresh. (A loop is
  // caught however long each load takes.)
  unsigned attempts = 5;
  std::chrono::milliseconds period{std::chrono::seconds(60)};
  // The wait before the second recovery in a row, doubled for each one after it (the first
  // reloads at once), at most `longest_delay`.
  std::chrono::milliseconds first_delay{500};
  std::chrono::milliseconds longest_delay{std::chrono::seconds(8)};
};

struct RecoveryStep {
  enum class Kind { Reload, GiveUp };
  Kind kind = Kind::Reload;
  std::chrono::milliseconds delay{0};  // before the reload
  std::string address;                 // what the window loads (or offers to retry)
};

class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;

  // `start_address`: the window's first address, whose origin is the mail application's.
  explicit WebProcessRecovery(std::string start_address, RecoveryLimits limits = {});

  // The web process ended at `now`, while `committed` was the window's committed top-level
  // document (empty when none had committed).
  [[nodiscard]] RecoveryStep process_ended(std::string_view committed, Clock::time_point now);

  // The address loaded after a crash: the committed document where it is the mail
  // application's (same origin as the start address), else the start address: a sign-in page,
  // the local page or a page of ours is never reloaded in a new process.
  [[nodiscard]] static std::string address_after_crash(std::string_view committed,
                                                       std::string_view start_address);

  // The ends in a row so far, the last one included.
  [[nodiscard]] unsigned ends_in_a_row() const noexcept { return in_a_row_; }

 private:
  std::string start_address_;
  RecoveryLimits limits_;
  std::optional<Clock::time_point> last_end_;
  unsigned in_a_row_ = 0;
};

}  // namespace brevanto::shell
