// A bridge call as it arrives on the secondary path: one JSON text from the web view's message
// channel. Properties: a text without the right key is never checked, dispatched or answered;
// the handling never crashes, whatever the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/bridge_harness.h"
#include "fuzz/check.h"
#include "src/base/json.h"

namespace bridge = brevanto::bridge;
using namespace brevanto::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The key may also be spelt with escapes inside a JSON string.
  const bool keyed =
      text.find(kKey) != std::string_view::npos || text.find('\\') != std::string_view::npos;
  BridgeUnderTest under_test;
  under_test.bridge->handle_message(text,
                                    bridge::CallerFacts{"main", "main", std::string(kRemoteUrl)});
  under_test.finish();
  if (!keyed) {
    FUZZ_CHECK(under_test.check.checks == 0 && under_test.echo->invocations == 0 &&
                   under_test.sink.scripts == 0,
               "a message without the key was heard", "", text);
  }
  return 0;
}
