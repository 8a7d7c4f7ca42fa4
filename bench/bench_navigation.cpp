// Navigation decisions per second over a realistic mix of addresses, parsing included: what a
// click or a redirect costs the main thread before the web view may go on.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "src/base/url/url.h"
#include "src/navigation/navigation_policy.h"
#include "src/opener/external_opener.h"

namespace {

// Accepts whatever address it is given and starts nothing, so a decision that opens something
// outside the web view would not launch a browser or mail program in the middle of a run.
class NullOpener final : public brevanto::opener::ExternalOpener {
 public:
  brevanto::Result<void> open(std::string_view, std::optional<std::string_view>) override {
    return {};
  }
};

const std::vector<std::string>& mix() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // and later calls copy no strings.
  static const std::vector<std::string> addresses = {
      "https://mail.brevanto.com/mail/INBOX",
      "https://mail.brevanto.com/mail/INBOX/msg/48213?view=thread&mark=read#reply",
      "https://mail.brevanto.com/mail/Sent?page=3",
      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=2f8c1e44-1a3d-4f5b-"
      "9c0e-7b1a2d3e4f50&response_type=code&redirect_uri=https%3A%2F%2Fmail.brevanto.com%2Fauth&"
      "scope=openid%20profile%20offline_access&state=8d7a1c&nonce=3b2e",
      "https://aadcdn.msftauth.net/shared/1.0/content/js/ConvergedLogin_PCore_abc123.js",
      "https://sts.contoso.example/adfs/ls/"
      "?wa=wsignin1.0&wtrealm=urn%3afederation%3aMicrosoftOnline",
      "https://news.example.com/2026/12/13/story.html?utm_source=newsletter&utm_medium=email",
      "https://www.example.org/unsubscribe?token=Zm9vYmFyYmF6cXV4",
      "mailto:ana@example.com?subject=Re%3A%20Lunch&body=See%20you%20there",
      "tel:+1-555-0100",
      "data:image/"
      "png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA",
      "blob:https://mail.brevanto.com/6e1c5a4e-0f7b-4a8e-9d3c-2b1a0f9e8d7c",
      "about:blank",
      "https://xn--bcher-kva.example/katalog",
      "https://bücher.example/katalog",
  };
  return addresses;
}

// Each iteration parses and decides one address, so the reported time is an average over the whole
// mix, not the cost of any one kind of address.
void BM_NavigationDecision(benchmark::State& state) {
  const brevanto::navigation::NavigationPolicy policy("mail.brevanto.com", "local",
                                                      std::make_shared<NullOpener>());
  // Fetched before the loop so that building the list is not timed.
  const auto& addresses = mix();
  std::size_t i = 0;
  for (auto _ : state) {
    auto parsed = brevanto::url::Url::parse(addresses[i]);
    // An address that fails to parse gets no decision but still counts as an iteration.
    if (parsed) benchmark::DoNotOptimize(policy.decide(*parsed));
    // Wraps round the 15 addresses: after index 14, (14 + 1) % 15 is 0. The list must not be
    // empty, or this divides by zero.
    i = (i + 1) % addresses.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_NavigationDecision);

}  // namespace

BENCHMARK_MAIN();
