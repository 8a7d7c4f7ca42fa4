// The boundary between the page bridge and a window shell's web engine.
//
// The bridge is portable and knows no web engine. A shell carries bytes for it on two paths and
// runs script for it in web views; this header is everything the shell has to implement or call.
//
// Set-up, once per run:
//   a. Draw the key with `InvokeKey::draw()` before any service is registered, and make the
//      `PageBridge` with it and the shell's ScriptSink.
//   b. Register the program's services with `register_service`, in the program's order.
//   c. While building the application: `register_builtin_groups(config)` (identity and known
//      folders from the manifest), `attach(app, grant)`, then `services().start_all(app)`. The
//      shell's `Application::service(name)` answers `services().find(name)`; it calls
//      `services().window_created` for each new window and `services().exit_all` at exit.
//
// Set-up, once per web view:
//   1. Place `PageBridge::page_scripts()` at document start in every top-level document of the
//      web view, in the order given (the bridge's own script first). The scripts return at once
//      in frames, so an engine that runs them in every frame does no harm.
//   2. Serve the local scheme kLocalScheme ("local", origin "local://localhost") through the
//      shell's `WebGate` (src/shell/web_gate.h), which hands the bridge only what the committed
//      top-level document sent and writes the CORS answer. On WebKitGTK the scheme must be
//      registered as secure, or https pages are blocked from it as mixed content.
//   3. Hand every secondary-path message to the `WebGate` with the engine's facts about its
//      sender (the sending frame's committed document, whether it is the top-level frame): on
//      WebView2 window.chrome.webview.postMessage of the top-level document; on WebKitGTK the
//      post function that the shell's web-process extension gives top-level documents.
//   4. Call `PageBridge::document_started` whenever the web view commits a new top-level
//      document (navigation or reload), before the document's scripts run.
//   5. Implement ScriptSink: run script in the current top-level document of a web view.
//
// Every entry point may be called on any thread. Answers come back later, on a worker thread:
// the shell marshals them to its main thread. Within one web view, responses and scripts must
// reach the page in the order the bridge issued them (a listener entry is installed by script
// before the answer to its `listen` call), so the shell queues both on one ordered queue.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevanto::bridge {

// The shell's local scheme and the origin of documents served from it.
inline constexpr std::string_view kLocalScheme = "local";
inline constexpr std::string_view kLocalOrigin = "local://localhost";

// Request headers of the primary path.
inline constexpr std::string_view kInvokeKeyHeader = "Brevanto-Invoke-Key";
inline constexpr std::string_view kCallbackHeader = "Brevanto-Callback";
inline constexpr std::string_view kErrorHeader = "Brevanto-Error";
// Response header that marks an answer as "success" or "failure".
inline constexpr std::string_view kOutcomeHeader = "Brevanto-Outcome";
// Headers of a channel-fetch call: which parked message the page collects.
inline constexpr std::string_view kChannelIdHeader = "Brevanto-Channel-Id";
inline constexpr std::string_view kChannelIndexHeader = "Brevanto-Channel-Index";

// Name of the secondary path's message channel, for engines that name one.
inline constexpr std::string_view kMessageHandlerName = "brevantoBridge";

// Address of the command with which a page collects a parked channel message.
inline constexpr std::string_view kChannelFetchCommand = "plugin:channel|fetch";

// Which page is calling, as the shell knows it (never as the page claims it).
struct CallerFacts {
  std::string window_label;    // the window that holds the web view ("main")
  std::string webview_label;   // the calling web view
  std::string document_url;    // URL of the top-level document the web view shows
  std::uint64_t document = 0;  // which committed document of the web view (0: not counted)
};

struct Header {
  std::string name;  // as received; looked up case-insensitively
  std::string value;
};
using Headers = std::vector<Header>;

// The value of a header, case-insensitively; null when absent.
[[nodiscard]] const std::string* find_header(const Headers& headers, std::string_view name);

// One request on the primary path (the page's POST on the local scheme).
struct Request {
  std::string method;  // "POST", "OPTIONS", ...
  std::string path;    // the URL path as received, percent-encoded, with or without the leading "/"
  Headers headers;     // all request headers, "Origin" and "Content-Type" among them
  std::string body;    // the body bytes
};

// The answer to a request. Shells send it as it stands: status, then every header (the CORS
// headers that an https page needs are already among them), then the body.
struct Response {
  int status = 200;
  std::string content_type;  // also present in `headers` as "Content-Type"
  Headers headers;
  std::string body;
};

// Called exactly once per request, on any thread.
using Respond = std::function<void(Response)>;

// Runs script in the current top-level document of a web view. Script for a web view that no
// longer exists is dropped. Implementations are thread-safe, keep the order of calls, queue
// the script rather than run it inside the call (the bridge may hold a lock), and never wait
// for what the script yields: a channel fetch script yields a promise that settles only after
// a later response.
class ScriptSink {
 public:
  virtual ~ScriptSink() = default;
  virtual void run_script(std::string_view webview_label, std::string script) = 0;
  // The same, for one committed document of the web view (CallerFacts::document): dropped once
  // the web view has committed another. Without document counting it is run_script.
  virtual void run_script_in_document(std::string_view webview_label, std::uint64_t document,
                                      std::string script) {
    (void)document;
    run_script(webview_label, std::move(script));
  }
};

}  // namespace brevanto::bridge
