// Native cost of one page call through the bridge: key check, primary-path header checks,
// payload parsing, capability check, dispatch, a trivial command on the worker pool, and the
// answer back to the transport. The capability check here is a table lookup of the same shape
// as the grant's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <unordered_set>

#include "services/bridge/page_bridge.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace {

using namespace brevanto;
using namespace brevanto::bridge;

constexpr std::string_view kKey = "Ab3de.fGh1:jK+lm=N^o";

class NullSink : public ScriptSink {
 public:
  std::atomic<int> scripts{0};
  void run_script(std::string_view, std::string) override { ++scripts; }
};

class TableCheck : public CommandCheck {
 public:
  TableCheck() {
    for (const char* command : {"version", "name", "identifier", "bundle_type", "add"}) {
      allowed.insert("plugin:bench|" + std::string(command));
    }
  }
  std::optional<std::string> refusal(std::string_view address,
                                     const shell::Caller& caller) const override {
    if (caller.window_label == "main" && allowed.contains(std::string(address)))
      return std::nullopt;
    return "Command " + std::string(address) + " not allowed by ACL";
  }
  std::unordered_set<std::string> allowed;
};

class BenchService : public shell::Service {
 public:
  std::string_view name() const override { return "bench"; }
  bool has_command(std::string_view c) const override { return c == "add"; }
  shell::CommandResult invoke(shell::Application&, const shell::Invocation& call) override {
    const auto& payload = call.payload->value;
    return json::Json(payload["a"].get<int>() + payload["b"].get<int>());
  }
};

struct Setup {
  Setup() : bridge(InvokeKey::for_testing(std::string(kKey)), sink) {
    (void)bridge.register_service(std::make_shared<BenchService>());
    (void)bridge.register_builtin_groups(
        BuiltinConfig{{"Brevanto", "1.0.0", "com.brevanto.desktop", "nsis", "test"}, {}});
    app.add_window(std::make_shared<shell::testing::FakeWindow>("main"));
    bridge.attach(app, check);
  }
  shell::testing::FakeApplication app;
  NullSink sink;
  TableCheck check;
  PageBridge bridge;
  const CallerFacts caller{"main", "main", "https://mail.brevanto.test/mail/INBOX"};
};

Request bench_request() {
  Request request;
  request.method = "POST";
  request.path = "/plugin%3Abench%7Cadd";
  request.headers = {{"Origin", "https://mail.brevanto.test"},
                     {"Content-Type", "application/json"},
                     {"Brevanto-Callback", "3141592653"},
                     {"Brevanto-Error", "2718281828"},
                     {"Brevanto-Invoke-Key", std::string(kKey)}};
  request.body = R"({"a":40,"b":2})";
  return request;
}

// One call at a time: the latency of a call through the native side, pool hand-over included.
void BM_PrimaryPathCall(benchmark::State& state) {
  Setup setup;
  const Request request = bench_request();
  for (auto _ : state) {
    std::promise<Response> answered;
    auto future = answered.get_future();
    setup.bridge.handle_request(request, setup.caller,
                                [&](Response r) { answered.set_value(std::move(r)); });
    benchmark::DoNotOptimize(future.get());
  }
}
BENCHMARK(BM_PrimaryPathCall)->UseRealTime();

// Many calls in flight: the throughput of the native side.
void BM_PrimaryPathThroughput(benchmark::State& state) {
  Setup setup;
  const Request request = bench_request();
  constexpr int kBatch = 256;
  for (auto _ : state) {
    std::atomic<int> left{kBatch};
    std::promise<void> done;
    for (int i = 0; i < kBatch; ++i) {
      setup.bridge.handle_request(request, setup.caller, [&](Response) {
        if (--left == 0) done.set_value();
      });
    }
    done.get_future().wait();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PrimaryPathThroughput)->UseRealTime();

// The secondary path: message text in, answer script out.
void BM_SecondaryPathCall(benchmark::State& state) {
  Setup setup;
  const std::string text =
      R"({"cmd":"plugin:bench|add","callback":3141592653,"error":2718281828,)"
      R"("payload":{"a":40,"b":2},"options":{"customProtocolIpcBlocked":true},)"
      R"("invokeKey":")" +
      std::string(kKey) + "\"}";
  int expected = 0;
  for (auto _ : state) {
    ++expected;
    setup.bridge.handle_message(text, setup.caller);
    while (setup.sink.scripts.load() < expected) {
    }
  }
}
BENCHMARK(BM_SecondaryPathCall)->UseRealTime();

// A refused key costs only the comparison.
void BM_WrongKeyRefusal(benchmark::State& state) {
  Setup setup;
  Request request = bench_request();
  request.headers.back().value = "Xb3de.fGh1:jK+lm=N^o";
  for (auto _ : state) {
    setup.bridge.handle_request(request, setup.caller,
                                [](Response r) { benchmark::DoNotOptimize(r); });
  }
}
BENCHMARK(BM_WrongKeyRefusal);

}  // namespace

BENCHMARK_MAIN();
