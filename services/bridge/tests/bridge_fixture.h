// A page bridge wired to fakes: a sink that records scripts, a capability check that refuses
// chosen addresses, a test service, and helpers that speak to the bridge as a page would.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/bridge/page_bridge.h"
#include "services/bridge/transport.h"
#include "src/shell/args.h"
#include "src/shell/testing/fake_application.h"
#include "src/shell/testing/fake_window.h"

namespace brevanto::bridge::testing {

// The bridge is built with this key and page_request sends it as a header, so both sides agree
// unless a test changes the header.
inline constexpr std::string_view kTestKey = "Ab3de.fGh1:jK+lm=N^o";
inline constexpr std::string_view kRemoteUrl = "https://mail.brevanto.test/mail/INBOX";
// This is the scheme and host of kRemoteUrl. page_request sends it as the Origin while
// remote_caller reports the full URL, so the two constants must change together.
inline constexpr std::string_view kRemoteOrigin = "https://mail.brevanto.test";

// The sink may be called from several threads at once, so each access to the list goes through the
// mutex and readers receive copies.
class RecordingSink : public ScriptSink {
 public:
  struct Script {
    std::string webview;
    std::string text;
  };
  void run_script(std::string_view webview, std::string script) override {
    std::lock_guard lock(mutex_);
    // The label arrives as a view, so it is copied into a string that can outlive the call.
    scripts_.push_back({std::string(webview), std::move(script)});
    changed_.notify_all();
  }
  std::vector<Script> scripts() const {
    std::lock_guard lock(mutex_);
    return scripts_;
  }
  // Waits until at least `count` scripts have run.
  std::vector<Script> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The wait ends after 20 seconds even if too few scripts have run, and the shorter list is
    // returned. A caller therefore has to check the size before it indexes the result.
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return scripts_.size() >= count; });
    return scripts_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    scripts_.clear();
  }

 private:
  // Mutable so that the const method scripts() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Script> scripts_;
};

class FakeCheck : public CommandCheck {
 public:
  // The transparent comparison lets refusal() look up a string_view without building a string.
  std::set<std::string, std::less<>> refused;
  // Counts each question put to the check, refused or not. It is mutable because refusal() is
  // const.
  mutable std::atomic<int> checks{0};
  std::optional<std::string> refusal(std::string_view address,
                                     const shell::Caller& caller) const override {
    ++checks;
    last_caller = caller;
    // Like the grant: no row for anything outside "plugin:", no access for other windows.
    if (refused.contains(address) || !address.starts_with("plugin:") ||
        caller.window_label != "main") {
      return "Command " + std::string(address) + " not allowed by ACL";
    }
    // No value means that the command may run.
    return std::nullopt;
  }
  // Holds the caller of the latest check, overwritten by the next one.
  mutable shell::Caller last_caller;
};

// "test": echo answers its payload, add reads two numbers, stream sends the `messages` list
// on the channel `onMessage`, fail answers a failure, bytes answers raw bytes.
class TestService : public shell::Service {
 public:
  // Raised at the start of each invoke, so commands that then fail or throw are counted too.
  std::atomic<int> invocations{0};
  std::string_view name() const override { return "test"; }
  // This list must match the branches of invoke(), where a command that no earlier branch takes
  // falls through to the streaming code.
  bool has_command(std::string_view c) const override {
    return c == "echo" || c == "add" || c == "stream" || c == "fail" || c == "bytes" ||
           c == "throws" || c == "hold";
  }
  shell::CommandResult invoke(shell::Application&, const shell::Invocation& call) override {
    ++invocations;
    const shell::Args args(call);
    // Echo reads the payload directly, without Args, so the call must carry one.
    if (call.command == "echo") return call.payload->value;
    if (call.command == "fail") return make_error("it failed");
    // This leaves by exception, in contrast to "fail", which returns an error as its result.
    if (call.command == "throws") throw std::runtime_error("boom");
    if (call.command == "bytes") return json::Json::binary({1, 2, 3, 255});
    if (call.command == "add") {
      auto a = args.get<std::int32_t>("a");
      // The first argument that cannot be read ends the command with its error, and "b" is not
      // looked at.
      if (!a) return std::move(a).error();
      auto b = args.get<std::int32_t>("b");
      if (!b) return std::move(b).error();
      return json::Json(*a + *b);
    }
    // Both "hold" and "stream" get this far, and each needs a channel argument.
    auto channel = args.channel("onMessage");
    if (!channel) return std::move(channel).error();
    if (call.command == "hold") {
      std::lock_guard lock(mutex);
      // Keeping the pointer holds the channel open after the command has answered, so a test can
      // watch what happens to it later.
      held = std::move(*channel);
      return json::Json();
    }
    auto messages = args.get<std::vector<json::Json>>("messages");
    if (!messages) return std::move(messages).error();
    // Closing adds an end marker after the messages, so a list of three produces four scripts.
    for (const auto& m : *messages) (*channel)->send(m);
    (*channel)->close();
    return json::Json();
  }
  // Each document start as the service hears it: the web view, and whether the channel it
  // holds still reached the page then.
  void document_started(std::string_view webview_label) override {
    std::lock_guard lock(mutex);
    // The state is read at the moment of the call and stored as a bool. With no channel held, the
    // pair records false.
    documents.emplace_back(std::string(webview_label), held && held->reaches_page());
  }

  // Guards held and documents, which commands and document starts both touch.
  std::mutex mutex;
  std::shared_ptr<shell::Channel> held;
  std::vector<std::pair<std::string, bool>> documents;
};

// The first two values are the web view and window labels. FakeCheck admits the window "main" and
// no other.
inline CallerFacts remote_caller() { return {"main", "main", std::string(kRemoteUrl)}; }
inline CallerFacts local_caller() { return {"main", "main", "local://localhost/index.html"}; }

// The address becomes one percent-encoded path segment: "plugin:app|name" turns into
// "/plugin%3Aapp%7Cname".
inline Request page_request(std::string address, std::string body,
                            std::string origin = std::string(kRemoteOrigin)) {
  Request request;
  request.method = "POST";
  std::string path = "/";
  // The character must be unsigned: isalnum is undefined for negative values, and a negative byte
  // would index outside the hex table.
  for (const unsigned char c : address) {
    if (std::isalnum(c) || c == '_' || c == '-' || c == '.') {
      path += static_cast<char>(c);
    } else {
      static const char* hex = "0123456789ABCDEF";
      path += '%';
      // The high four bits come first, so ':' (0x3A) gives "3" and then "A".
      path += hex[c >> 4];
      path += hex[c & 15];
    }
  }
  request.path = path;
  request.headers = {{"Origin", std::move(origin)},
                     {"Content-Type", "application/json"},
                     {"Brevanto-Callback", "11"},
                     {"Brevanto-Error", "12"},
                     {"Brevanto-Invoke-Key", std::string(kTestKey)}};
  request.body = std::move(body);
  return request;
}

inline void remove_header(Request& request, std::string_view name) {
  // Names are compared exactly, including case, and all headers with that name go.
  std::erase_if(request.headers, [&](const Header& h) { return h.name == name; });
}
inline void set_header(Request& request, std::string_view name, std::string value) {
  // Removing first leaves a single header of that name, whatever was there before.
  remove_header(request, name);
  request.headers.push_back({std::string(name), std::move(value)});
}

// The folder functions return fixed Posix paths, so the answers do not depend on the machine that
// runs the tests.
inline BuiltinConfig test_builtin_config() {
  BuiltinConfig config;
  config.app = {"Brevanto", "1.0.0", "com.brevanto.desktop", "nsis", "0.1.0-test"};
  config.folders.roaming_app_data = []() -> Result<std::string> {
    return std::string("/home/u/.config");
  };
  config.folders.local_app_data = []() -> Result<std::string> {
    return std::string("/home/u/.local/share");
  };
  config.folders.identifier = "com.brevanto.desktop";
  return config;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The setup uses EXPECT because the fatal ASSERT macros return from the function, which a
  // constructor does not allow.
  BridgeTest() : bridge(InvokeKey::for_testing(std::string(kTestKey)), sink, PathStyle::Posix) {
    service = std::make_shared<TestService>();
    EXPECT_TRUE(bridge.register_service(service).ok());
    EXPECT_TRUE(bridge.register_builtin_groups(test_builtin_config()).ok());
    // The label is the one that remote_caller() and local_caller() name.
    app.add_window(std::make_shared<shell::testing::FakeWindow>("main"));
    bridge.attach(app, check);
  }

  // Sends a request and waits for its response.
  Response send(Request request, const CallerFacts& caller = remote_caller()) {
    // The callback must run exactly once: without it get() would wait forever, and a second
    // set_value would throw. Blocking here also keeps the promise alive for the callback's
    // reference.
    std::promise<Response> promise;
    auto future = promise.get_future();
    bridge.handle_request(std::move(request), caller,
                          [&promise](Response r) { promise.set_value(std::move(r)); });
    return future.get();
  }

  Response call(std::string address, std::string body,
                const CallerFacts& caller = remote_caller()) {
    return send(page_request(std::move(address), std::move(body)), caller);
  }

  static std::string outcome(const Response& r) {
    const auto* value = find_header(r.headers, kOutcomeHeader);
    // A response without the header gives an empty string, which matches neither "success" nor
    // "failure".
    return value ? *value : std::string();
  }

  shell::testing::FakeApplication app;
  RecordingSink sink;
  FakeCheck check;
  std::shared_ptr<TestService> service;
  // Declared last, so the sink exists when the bridge is constructed and the bridge is destroyed
  // before the objects it uses.
  PageBridge bridge;
};

}  // namespace brevanto::bridge::testing
