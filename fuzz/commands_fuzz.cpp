// The arguments of every native command the grant admits. Input: a byte that picks the command
// from the grant's allowed list, a byte that picks the body's form, then the body. The call goes
// through the bridge's primary path with a valid key, so the command's own argument readers
// see the bytes. Properties: every call is answered exactly once with a success or failure
// mark; a failure is text; a success is JSON or bytes as its content type says.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/bridge_harness.h"
#include "fuzz/check.h"
#include "manifest/permission_catalogue.h"
#include "src/base/json.h"

namespace bridge = brevanto::bridge;
using namespace brevanto::fuzz;

namespace {

std::string percent_encode(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto& addresses = brevanto::manifest::allowed_command_addresses();
  const std::string_view address = addresses[data[0] % addresses.size()];
  const bool bytes = (data[1] & 1) != 0;
  std::string body(reinterpret_cast<const char*>(data) + 2, size - 2);

  bridge::Request request;
  request.method = "POST";
  request.path = "/" + percent_encode(address);
  request.headers = {{"Origin", std::string(kRemoteOrigin)},
                     {"Content-Type", bytes ? "application/octet-stream" : "application/json"},
                     {std::string(bridge::kCallbackHeader), "1"},
                     {std::string(bridge::kErrorHeader), "2"},
                     {std::string(bridge::kInvokeKeyHeader), std::string(kKey)}};
  request.body = body;

  auto answer = std::make_shared<bridge::Response>();
  auto answers = std::make_shared<std::atomic<int>>(0);
  BridgeUnderTest under_test;
  under_test.bridge->handle_request(std::move(request), {"main", "main", std::string(kRemoteUrl)},
                                    [answer, answers](bridge::Response r) {
                                      if (++*answers == 1) *answer = std::move(r);
                                    });
  under_test.finish();
  FUZZ_CHECK(answers->load() == 1, "a call was not answered exactly once",
             std::to_string(answers->load()), address);
  const std::string* outcome = bridge::find_header(answer->headers, bridge::kOutcomeHeader);
  FUZZ_CHECK(outcome && (*outcome == "success" || *outcome == "failure"), "no outcome mark", "",
             address);
  if (*outcome == "failure") {
    FUZZ_CHECK(answer->content_type.starts_with("text/plain"), "a failure that is not text",
               answer->content_type, address);
  } else if (answer->content_type.starts_with("application/json")) {
    FUZZ_CHECK(brevanto::json::parse_strict(answer->body).ok(), "an answer that is not JSON",
               answer->body, address);
  }
  return 0;
}
