// The real native side of the page bridge behind a pipe, for the Chromium page tests: one JSON
// object a line in on stdin, one a line out on stdout.
//
// In:  {"id": n, "kind": "request", "method", "path", "headers": [[name, value], ...],
//       "body": hex, "caller": {"window", "webview", "url"}}
//      {"kind": "message", "text", "caller": {...}}
//      {"kind": "document_started", "webview"}
//      {"kind": "emit", "event", "payload"}            (a native service emitting an event)
// Out: {"id": n, "kind": "response", "status", "headers": [[name, value], ...], "body": hex}
//      {"kind": "script", "webview", "script"}
//
// argv[1] is the invoke key. The capability check admits every "plugin:" address except
// "plugin:test|secret". Besides the built-in groups there is a service "test": echo answers
// its payload, fail answers "it failed", stream sends `messages` on the channel `onMessage`.
#include <iostream>
#include <mutex>
#include <string>

#include "services/bridge/page_bridge.h"
#include "src/shell/args.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace {

using namespace brevanto;
using namespace brevanto::bridge;

std::mutex output_mutex;

void write_line(const json::Json& line) {
  const std::string text = json::dump(line);
  std::lock_guard lock(output_mutex);
  std::cout << text << '\n' << std::flush;
}

std::string to_hex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  out.reserve(hex.size() / 2);
  const auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(value(hex[i]) * 16 + value(hex[i + 1]));
  return out;
}

class PipeSink : public ScriptSink {
 public:
  void run_script(std::string_view webview, std::string script) override {
    write_line(json::Json{
        {"kind", "script"}, {"webview", std::string(webview)}, {"script", std::move(script)}});
  }
};

class AdmitAll : public CommandCheck {
 public:
  std::optional<std::string> refusal(std::string_view address,
                                     const shell::Caller&) const override {
    if (!address.starts_with("plugin:") || address == "plugin:test|secret") {
      return "Command " + std::string(address) + " not allowed by ACL";
    }
    return std::nullopt;
  }
};

class TestService : public shell::Service {
 public:
  std::string_view name() const override { return "test"; }
  bool has_command(std::string_view c) const override {
    return c == "echo" || c == "fail" || c == "stream";
  }
  shell::CommandResult invoke(shell::Application&, const shell::Invocation& call) override {
    if (call.command == "echo") return call.payload->value;
    if (call.command == "fail") return make_error("it failed");
    const shell::Args args(call);
    auto channel = args.channel("onMessage");
    if (!channel) return std::move(channel).error();
    auto messages = args.get<std::vector<json::Json>>("messages");
    if (!messages) return std::move(messages).error();
    for (const auto& m : *messages) {
      if (m.is_object() && m.contains("bytes")) {
        std::vector<std::uint8_t> bytes(m["bytes"].get<std::size_t>());
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
        (*channel)->send_bytes(bytes);
      } else {
        (*channel)->send(m);
      }
    }
    (*channel)->close();
    return json::Json();
  }
};

CallerFacts caller_of(const json::Json& line) {
  const auto& c = line.at("caller");
  return {c.at("window").get<std::string>(), c.at("webview").get<std::string>(),
          c.at("url").get<std::string>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: bridge_page_host <invoke key>\n";
    return 2;
  }
  shell::testing::FakeApplication app;
  app.add_window(std::make_shared<shell::testing::FakeWindow>("main"));
  PipeSink sink;
  AdmitAll check;
  PageBridge bridge(InvokeKey::for_testing(argv[1]), sink);
  if (!bridge.register_service(std::make_shared<TestService>()).ok() ||
      !bridge
           .register_builtin_groups(
               BuiltinConfig{{"Brevanto", "1.0.0", "com.brevanto.desktop", "nsis", "test"}, {}})
           .ok())
    return 1;
  bridge.attach(app, check);

  std::string text;
  while (std::getline(std::cin, text)) {
    auto parsed = json::parse_strict(text);
    if (!parsed) {
      std::cerr << "bad line: " << parsed.error().message << '\n';
      continue;
    }
    const json::Json& line = parsed->value;
    const std::string kind = line.at("kind").get<std::string>();
    if (kind == "request") {
      Request request;
      request.method = line.at("method").get<std::string>();
      request.path = line.at("path").get<std::string>();
      for (const auto& header : line.at("headers")) {
        request.headers.push_back({header[0].get<std::string>(), header[1].get<std::string>()});
      }
      request.body = from_hex(line.at("body").get<std::string>());
      const auto id = line.at("id");
      bridge.handle_request(std::move(request), caller_of(line), [id](Response response) {
        json::Json headers = json::Json::array();
        for (const auto& h : response.headers)
          headers.push_back(json::Json::array({h.name, h.value}));
        write_line(json::Json{{"id", id},
                              {"kind", "response"},
                              {"status", response.status},
                              {"headers", headers},
                              {"body", to_hex(response.body)}});
      });
    } else if (kind == "message") {
      bridge.handle_message(line.at("text").get<std::string>(), caller_of(line));
    } else if (kind == "document_started") {
      bridge.document_started(line.at("webview").get<std::string>());
    } else if (kind == "emit") {
      (void)bridge.events().emit(line.at("event").get<std::string>(), line.at("payload"));
    }
  }
  return 0;
}
