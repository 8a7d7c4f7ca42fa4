#include "src/shell/web_process_recovery.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace brevanto::shell {
namespace {

using namespace std::chrono_literals;
using Kind = RecoveryStep::Kind;

constexpr const char* kStart = "https://mail.example.com/mail/INBOX";

TEST(WebProcessRecovery, ReloadsTheMailApplicationsDocumentElseTheStartAddress) {
  struct Case {
    const char* committed;
    const char* loaded;
  };
  const Case cases[] = {
      {"https://mail.example.com/mail/Sent?page=2#m7",
       "https://mail.example.com/mail/Sent?page=2#m7"},
      {"", kStart},                                         // nothing committed yet
      {"https://login.example.com/adfs/ls", kStart},        // a sign-in page
      {"https://mail.example.com:444/mail/INBOX", kStart},  // another origin of the same host
      {"http://mail.example.com/mail/INBOX", kStart},
      {"local://localhost/index.html", kStart},  // the local page
      {"about:blank", kStart},
      {"not an address", kStart},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WebProcessRecovery::address_after_crash(c.committed, kStart), c.loaded)
        << c.committed;
  }
}

TEST(WebProcessRecovery, BacksOffOnEndsInARowAndGivesUpOnALoop) {
  WebProcessRecovery recovery(kStart, RecoveryLimits{4, 60s, 500ms, 1500ms});
  auto now = WebProcessRecovery::Clock::time_point{} + 1h;
  std::vector<std::chrono::milliseconds> delays;
  for (int i = 0; i < 4; ++i, now += 50s) {  // however long each load takes: a loop
    const auto step = recovery.process_ended(kStart, now);
    ASSERT_EQ(step.kind, Kind::Reload) << i;
    delays.push_back(step.delay);
  }
  EXPECT_EQ(delays, (std::vector<std::chrono::milliseconds>{0ms, 500ms, 1000ms, 1500ms}));
  // The fifth end in a row: the window stops reloading, and an end while its page shows (after
  // the user's Retry) stops again.
  EXPECT_EQ(recovery.process_ended(kStart, now).kind, Kind::GiveUp);
  EXPECT_EQ(recovery.process_ended(kStart, now + 59s).kind, Kind::GiveUp);
  // A period without an end: the next one is recovered at once again.
  const auto later = recovery.process_ended(kStart, now + 59s + 60s);
  EXPECT_EQ(later.kind, Kind::Reload);
  EXPECT_EQ(later.delay, 0ms);
  EXPECT_EQ(later.address, kStart);
  EXPECT_EQ(recovery.ends_in_a_row(), 1u);
}

TEST(WebProcessRecovery, EndsFarApartAreEachRecoveredAtOnce) {
  // A process that ends once a day for a week is never a loop.
  WebProcessRecovery recovery(kStart);
  auto now = WebProcessRecovery::Clock::time_point{} + 1h;
  for (int day = 0; day < 7; ++day, now += 24h) {
    const auto step = recovery.process_ended(kStart, now);
    EXPECT_EQ(step.kind, Kind::Reload) << day;
    EXPECT_EQ(step.delay, 0ms) << day;
  }
}

}  // namespace
}  // namespace brevanto::shell
