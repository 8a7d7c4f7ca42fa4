// The native side of one bridge call, for callgrind: a primary-path request for
// "plugin:app|version" as the GTK shell hands it over (the head, then a body reader) goes
// through the web gate, the program's bridge transport, the page bridge with the real grant,
// the command, and back to the shell's answer. Calls run one at a time, each waiting for its
// answer: `calls` of them twice (a warm-up pass, then the same again). bench/bridge_instructions.sh
// counts the whole program for two values of `calls` and takes the difference.
//   bridge-instructions [calls]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "manifest/app_manifest.h"
#include "services/bridge/invoke_key.h"
#include "src/lib/bridge_transport.h"
#include "src/shell/web_gate.h"
#include "src/shell/window_shell.h"

namespace {

using namespace brevanto;

constexpr char kOrigin[] = "https://mail.brevanto.test";
constexpr char kDocument[] = "https://mail.brevanto.test/mail/INBOX?view=unread#m42";
constexpr char kKey[] = "Ab3de.fGh1:jK+lm=N^o";

// As much of a shell as the bridge transport needs: the manifest, the worker pool, one window.
class BenchShell final : public shell::WindowShell {
 public:
  explicit BenchShell(const manifest::AppManifest& record) : manifest_(record) {}
  const manifest::AppManifest& manifest() const override { return manifest_; }
  std::shared_ptr<shell::Window> window(std::string_view) const override { return nullptr; }
  std::vector<std::shared_ptr<shell::Window>> windows() const override { return {}; }
  shell::Service* service(std::string_view) const override { return nullptr; }
  TaskPool& pool() override { return pool_; }
  void add_resource(std::shared_ptr<void>) override {}
  Result<std::shared_ptr<shell::Window>> create_window(shell::WindowSpec) override {
    return make_error("no windows here");
  }
  void run_script(std::string_view, std::string) override {}
  int run() override { return 0; }

 private:
  const manifest::AppManifest& manifest_;
  TaskPool pool_{2};
};

struct Bed {
  explicit Bed(const manifest::AppManifest& record)
      : shell(record),
        transport(
            std::make_shared<lib::BridgeTransport>(bridge::InvokeKey::for_testing(kKey), "bench")),
        gate(nullptr, transport) {}
  BenchShell shell;
  std::shared_ptr<lib::BridgeTransport> transport;
  shell::WebGate gate;
};

// One call as the GTK shell makes it: the request head with the engine's headers, a body
// reader over the engine's stream, and the answer handed back.
std::size_t one_call(const shell::WebGate& gate, const shell::Caller& top) {
  static const std::string body = "{}";
  shell::LocalRequestHead head{"POST", "/plugin%3Aapp%7Cversion", {}};
  head.headers = {{"Origin", kOrigin},
                  {"Content-Type", "application/json"},
                  {"Brevanto-Callback", "3141592653"},
                  {"Brevanto-Error", "2718281828"},
                  {"Brevanto-Invoke-Key", kKey},
                  {"Accept", "*/*"},
                  {"User-Agent", "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15"}};
  std::size_t offset = 0;
  const shell::BodyReader read = [&](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
    const std::size_t n = std::min(buffer.size(), body.size() - offset);
    std::memcpy(buffer.data(), body.data() + offset, n);
    offset += n;
    return n;
  };
  std::promise<shell::SchemeResponse> answered;
  auto future = answered.get_future();
  gate.handle_request(std::move(head), read, top,
                      [&answered](shell::SchemeResponse r) { answered.set_value(std::move(r)); });
  const shell::SchemeResponse response = future.get();
  return response.status == 200 ? response.body.size() : 0;
}

std::size_t calls(const shell::WebGate& gate, const shell::Caller& top, int count) {
  std::size_t sink = 0;
  for (int i = 0; i < count; ++i) sink += one_call(gate, top);
  return sink;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 1000;
  auto sources = manifest::default_manifest_sources();
  sources.app_origin = kOrigin;
  auto record = manifest::build_manifest(sources);
  if (!record) {
    std::fprintf(stderr, "manifest: %s\n", record.error().message.c_str());
    return 1;
  }
  Bed bed(*record);
  if (!bed.transport->attach(bed.shell)) return 1;
  const shell::Caller top{"main", "main", kDocument, false};
  const std::size_t warm = calls(bed.gate, top, count);
  const std::size_t measured = calls(bed.gate, top, count);
  // "1.0.0" as JSON: 7 bytes an answer.
  std::printf("%d calls (%zu)\n", count, warm == measured ? measured : 0);
  return warm == measured && measured == static_cast<std::size_t>(count) * 7 ? 0 : 1;
}
