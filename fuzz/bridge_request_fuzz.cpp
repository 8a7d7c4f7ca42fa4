// A bridge call as it arrives on the primary path: method, path, headers and body of the page's
// request on the local scheme, and the document the shell says it came from. Properties: every
// request is answered exactly once; without the right key nothing is checked or dispatched.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/bridge_harness.h"
#include "fuzz/check.h"

namespace bridge = brevanto::bridge;
using namespace brevanto::fuzz;

// The input bytes are spent in a fixed order, from the method to the body. FuzzedDataProvider
// gives the lowest value or an empty string once they run out, so even an empty input makes a
// complete request that must be answered.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  static const std::array<const char*, 4> methods = {"POST", "OPTIONS", "GET", "post"};
  // The index range 0 to 9 below is tied to these ten entries, as 0 to 3 is to methods and 0 to 4
  // to documents; an added entry is not picked until its range grows.
  static const std::array<std::string_view, 10> names = {"Origin",
                                                         "Content-Type",
                                                         bridge::kInvokeKeyHeader,
                                                         bridge::kCallbackHeader,
                                                         bridge::kErrorHeader,
                                                         bridge::kChannelIdHeader,
                                                         bridge::kChannelIndexHeader,
                                                         "brevanto-invoke-key",
                                                         "Access-Control-Request-Headers",
                                                         "X-Other"};
  static const std::array<const char*, 5> documents = {
      "https://mail.brevanto.test/mail/INBOX", "local://localhost/index.html",
      "https://user@mail.brevanto.test:8443/", "about:blank", "data:text/html,x"};

  bridge::Request request;
  request.method = in.ConsumeBool() ? methods[in.ConsumeIntegralInRange<std::size_t>(0, 3)]
                                    : in.ConsumeRandomLengthString(8);
  request.path = in.ConsumeRandomLengthString(64);
  const auto header_count = in.ConsumeIntegralInRange<int>(0, 8);
  for (int i = 0; i < header_count; ++i) {
    // Name and value are drawn independently, so the key can also land under a header where it
    // must not count, and one name can occur twice.
    bridge::Header header;
    header.name = in.ConsumeBool()
                      ? std::string(names[in.ConsumeIntegralInRange<std::size_t>(0, 9)])
                      : in.ConsumeRandomLengthString(24);
    // The key is given right often enough to reach what lies behind it.
    header.value = in.ConsumeIntegralInRange<int>(0, 3) == 0 ? std::string(kKey)
                                                             : in.ConsumeRandomLengthString(48);
    request.headers.push_back(std::move(header));
  }
  // Braced initialisers are evaluated left to right, so the bool is consumed before the document
  // index and a saved input replays the same way.
  bridge::CallerFacts caller{in.ConsumeBool() ? "main" : "other", "main",
                             documents[in.ConsumeIntegralInRange<std::size_t>(0, 4)]};
  request.body = in.ConsumeRemainingBytesAsString();

  // Worked out before the request is moved into the bridge, after which its headers can no longer
  // be relied on.
  const std::string* key = bridge::find_header(request.headers, bridge::kInvokeKeyHeader);
  // OPTIONS counts as unkeyed even with the right key: a preflight must reach neither the check
  // nor the command.
  const bool keyed = key && *key == kKey && request.method != "OPTIONS";

  // The callback shares ownership of the counter, so a late call still has a valid target.
  auto answers = std::make_shared<std::atomic<int>>(0);
  BridgeUnderTest under_test;
  under_test.bridge->handle_request(std::move(request), caller,
                                    [answers](bridge::Response) { ++*answers; });
  under_test.finish();
  FUZZ_CHECK(answers->load() == 1, "a request was not answered exactly once",
             std::to_string(answers->load()), "");
  // Answering once is required of unkeyed requests too; this only adds that they got no further.
  if (!keyed) {
    FUZZ_CHECK(under_test.check.checks == 0 && under_test.echo->invocations == 0,
               "a request without the key went past the key check", "", "");
  }
  return 0;
}
