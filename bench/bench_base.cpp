// General facilities on the bridge's hot path: strict JSON reading of a typical payload, the
// invoke key's Z85 encoding, and the hand-over of a command to the worker pool.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "src/base/json.h"
#include "src/base/task_pool.h"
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

// A command's hop to the worker pool as the bridge makes it: the receiving thread posts a task
// and waits for it, spinning, while the workers sleep between calls (the page's calls come a
// few hundred microseconds apart). Per hop: from the post to the task's answer being seen.
// Argument 0: the workers may run on any processor (as in the program); 1: the whole process
// is held on one processor, so that a woken worker never needs another processor woken.
void BM_PoolHandoff(benchmark::State& state) {
#if defined(__linux__)
  cpu_set_t before;
  CPU_ZERO(&before);
  sched_getaffinity(0, sizeof before, &before);
  if (state.range(0) == 1) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    sched_setaffinity(0, sizeof one, &one);
  }
#else
  if (state.range(0) == 1) {
    state.SkipWithError("processor affinity is only set on Linux");
    return;
  }
#endif
  {
    brevanto::TaskPool pool;  // created after the affinity is set: its workers inherit it
    std::atomic<bool> done{false};
    for (auto _ : state) {
      std::this_thread::sleep_for(std::chrono::microseconds(500));
      done.store(false, std::memory_order_relaxed);
      const auto start = std::chrono::steady_clock::now();
      pool.post([&done] { done.store(true, std::memory_order_release); });
      while (!done.load(std::memory_order_acquire)) {
      }
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
#if defined(__linux__)
  sched_setaffinity(0, sizeof before, &before);
#endif
}
BENCHMARK(BM_PoolHandoff)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
