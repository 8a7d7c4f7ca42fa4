// notify with nobody listening for clicks: the page's call must be answered without waiting on
// the toast system. The notifier here does nothing, so the figure is the service's own cost:
// reading the options, deciding, and handing the toast to the worker pool.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "services/notification/notification_service.h"
#include "src/base/task_pool.h"
#include "src/shell/application.h"

namespace {

using namespace brevanto;

class IdleNotifier final : public notification::Notifier {
 public:
  void show(const notification::ToastRequest&, notification::OutcomeHandler) override {}
};

// Just enough application for commands: a worker pool.
class PoolOnlyApplication final : public shell::Application {
 public:
  const manifest::AppManifest& manifest() const override { std::abort(); }
  std::shared_ptr<shell::Window> window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() const override { return {}; }
  shell::Service* service(std::string_view) const override { return nullptr; }
  TaskPool& pool() override { return pool_; }
  void add_resource(std::shared_ptr<void>) override {}

 private:
  TaskPool pool_{2};
};

void BM_NotifyNobodyListening(benchmark::State& state) {
  PoolOnlyApplication app;
  notification::NotificationService service("com.brevanto.desktop", "Brevanto",
                                            std::make_shared<IdleNotifier>());
  auto payload = json::parse_strict(
      R"({"options":{"title":"New message","body":"From: Ana <ana@example.com>\nSubject: Lunch",)"
      R"("sound":"Mail","actionTypeId":"mail","extra":{"folder":"INBOX","uid":48213}}})");
  if (!payload) {
    state.SkipWithError("bad payload");
    return;
  }
  shell::Invocation call;
  call.service = "notification";
  call.command = "notify";
  call.payload = &*payload;
  for (auto _ : state) {
    auto answer = service.invoke(app, call);
    benchmark::DoNotOptimize(answer);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NotifyNobodyListening)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
