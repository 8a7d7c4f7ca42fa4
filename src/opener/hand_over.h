// Which refused addresses and new-window requests reach the user's own programs. Handing an
// address of a page's choosing to the system's opener starts whatever program the system has
// for it, so only what the user could have asked for leaves:
//
//  - only http, https, mailto and tel addresses (any other scheme, about:blank included, is
//    dropped: a file, a custom scheme or a script address can start local code);
//  - only what the window's top-level document asked for (a frame's navigation or new window
//    is the frame's business and stays inside it or nowhere; a request the engine cannot place
//    goes only on a user action);
//  - what the user asked for by an action always goes; without one, at most one address per
//    kQuietPeriod, the rest dropped, so that a page cannot open a tab after tab.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>

#include "src/base/url/url.h"
#include "src/shell/decisions.h"

namespace brevanto::opener {

using shell::Requester;
using shell::UserAction;

// What the shell knows about who asked.
struct HandOverFacts {
  Requester requester = Requester::TopLevelDocument;
  UserAction user_action = UserAction::No;
};

enum class HandOver {
  Open,         // hand the address to the opener
  DropScheme,   // not a scheme handed over
  DropFrame,    // a frame asked, or a request nobody can place without a user action
  DropTooSoon,  // no user action, and another such address left within the quiet period
};

// Whether addresses of this scheme (lower case, as parsing gives it) may leave at all.
[[nodiscard]] bool is_handed_over_scheme(std::string_view scheme) noexcept;

// One per window: its navigation policy and new-window handler share the quiet period.
class HandOverGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kQuietPeriod{3000};

  explicit HandOverGate(std::function<Clock::time_point()> now = &Clock::now)
      : now_(std::move(now)) {}

  // The verdict for one address; an Open without a user action starts a quiet period.
  [[nodiscard]] HandOver decide(const url::Url& address, const HandOverFacts& facts);

 private:
  std::function<Clock::time_point()> now_;
  std::mutex mutex_;
  std::optional<Clock::time_point> last_unprompted_;
};

}  // namespace brevanto::opener
