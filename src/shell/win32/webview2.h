// The WebView2 web engine as the Win32 shell uses it: the loader DLL found beside the
// executable, one environment per process (browsing data in the local-data folder, the shell's
// browser arguments, the local scheme registered as a secure custom scheme), and one web view
// per window with the shell's hooks on its events.
//
// Creation never waits in a message loop of its own: each step starts the engine's call and
// returns, and the next step runs from the main loop when the engine's completion arrives. So
// nothing else (a hand-over, the main queue, the session's end) ever runs inside setup.
//
// The parts: webview2_environment.cpp (the loader and the environment), webview2_view.cpp (a web
// view's creation and calls), webview2_events.cpp (its events), webview2_scheme.cpp (the local
// scheme's requests and answers).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/result.h"
#include "src/shell/web_gate.h"
#include "src/shell/win32/load_failure.h"
#include "src/shell/win32/win32_support.h"
#include "src/shell/window_shell.h"

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2;

namespace brevanto::shell::win32 {

// The switches the web engine starts with.
inline constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

class WebView2Runtime {
 public:
  struct Settings {
    std::wstring user_data_folder;             // empty: the engine's default
    std::vector<std::wstring> scheme_origins;  // origins allowed to reach the local scheme
  };
  using Ready = std::function<void(Result<std::unique_ptr<WebView2Runtime>>)>;
  // Loads WebView2Loader.dll (once per process; it stays loaded) and starts making the
  // environment. `ready` is called once, later, from the message loop; an error returned here
  // means nothing was started and `ready` is never called.
  [[nodiscard]] static Result<void> create(const Settings& settings, Ready ready);
  ~WebView2Runtime();
  WebView2Runtime(const WebView2Runtime&) = delete;
  WebView2Runtime& operator=(const WebView2Runtime&) = delete;

  [[nodiscard]] ICoreWebView2Environment* environment() const noexcept {
    return environment_.get();
  }

 private:
  WebView2Runtime() = default;
  ComPtr<ICoreWebView2Environment> environment_;
};

// A request on the local scheme, as the web view hands it over.
// The body is read through `read_body` during the hook's call only, as far as the reader wants.
struct LocalSchemeRequest {
  std::string method;
  std::string uri;
  std::vector<HttpHeader> headers;
  BodyReader read_body;
};

// One of the engine's processes ended under a web view.
enum class ProcessLoss {
  Browser,   // the browser process: the web view is closed for good
  Renderer,  // the page's renderer: the web view shows nothing until it loads again
};

class WebView2View {
 public:
  struct Hooks {
    // Top-level navigation about to start, and whether the user's own action started it; true
    // refuses it.
    std::function<bool(const std::string& uri, UserAction action)> refuse_navigation;
    std::function<void(NewWindowRequest request)> new_window;
    // A request on the local scheme; `respond` is called once, on the main thread.
    std::function<void(LocalSchemeRequest request, std::function<void(SchemeResponse)> respond)>
        scheme_request;
    // A secondary-path message of the top-level document and the URI of that document.
    std::function<void(std::string message, const SenderFacts& sender)> message;
    // A top-level document was committed (each call is a new document).
    std::function<void()> document_started;
    // A top-level navigation ended: committed (no failure), or the service could not be reached.
    // Navigations that the shell or the page cancelled, and failures the engine's own page
    // explains (certificates, for one), are not reported.
    std::function<void(const std::string& uri, std::optional<LoadFailureKind> failure)>
        navigation_completed;
    std::function<void(ProcessLoss loss)> process_failed;
    // A download is about to start; true cancels it. The engine does not say which document
    // started it, nor whether the user asked for it.
    std::function<bool()> refuse_download;
  };
  using Ready = std::function<void(Result<std::unique_ptr<WebView2View>>)>;

  // Starts making a web view in `parent`'s client area: the controller, then the hooks, then
  // the page scripts in order. `ready` is called once, later, from the message loop, when all
  // are in place (so that the first navigation finds them); an error returned here means
  // nothing was started. A web view that arrives once `parent` is gone is closed unused.
  [[nodiscard]] static Result<void> create(WebView2Runtime& runtime, HWND parent,
                                           const std::vector<std::string>& page_scripts,
                                           Hooks hooks, Ready ready);
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void set_bounds(const RECT& bounds) noexcept;
  void parent_moved() noexcept;
  void set_visible(bool visible) noexcept;
  // Gives the keyboard focus to the page (the window itself got it).
  void focus() noexcept;
  [[nodiscard]] Result<void> navigate(const std::string& uri);
  // Shows a page of the shell's own, given as its HTML text.
  [[nodiscard]] Result<void> show_page(const std::string& html);
  void reload() noexcept;
  void run_script(const std::string& script) noexcept;
  [[nodiscard]] std::string document_url() const;
  void toggle_devtools() noexcept;
  void close() noexcept;

  struct Impl;
  // Made by create() once every step is done.
  explicit WebView2View(std::shared_ptr<Impl> impl);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace brevanto::shell::win32
