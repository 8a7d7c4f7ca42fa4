// General facilities on the bridge's hot path: strict JSON reading of a typical payload, and
// the invoke key's Z85 encoding.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "src/base/json.h"
#include "src/base/z85.h"

namespace {

void BM_StrictJsonPayload(benchmark::State& state) {
  const std::string payload =
      R"({"options":{"title":"New message","body":"From: Ana <ana@example.com>\nSubject: Lunch",)"
      R"("actionTypeId":"mail","sound":"Mail","extra":{"folder":"INBOX","uid":48213}}})";
  for (auto _ : state) {
    auto doc = brevanto::json::parse_strict(payload);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_StrictJsonPayload);

void BM_Z85InvokeKey(benchmark::State& state) {
  std::array<std::uint8_t, 16> key{};
  for (auto _ : state) {
    auto text = brevanto::z85::encode(key);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_Z85InvokeKey);

}  // namespace

BENCHMARK_MAIN();
