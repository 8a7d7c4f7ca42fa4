// The WebView2 web engine as the Win32 shell uses it: the loader DLL found beside the
// executable, one environment per process (browsing data in the local-data folder, the shell's
// browser arguments, the local scheme registered as a secure custom scheme), and one web view
// per window with the shell's hooks on its events.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "src/base/result.h"
#include "src/shell/web_gate.h"
#include "src/shell/win32/win32_support.h"
#include "src/shell/window_shell.h"

struct ICoreWebView2Environment;
struct ICoreWebView2Controller;
struct ICoreWebView2;

namespace brevanto::shell::win32 {

// The switches the web engine starts with.
inline constexpr wchar_t kBrowserArguments[] =
    L"--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection";

// Runs the message loop until `done` holds. False when the loop was told to quit meanwhile
// (the quit is posted again for the outer loop).
[[nodiscard]] bool pump_messages_until(const std::function<bool()>& done);

class WebView2Runtime {
 public:
  struct Settings {
    std::wstring user_data_folder;             // empty: the engine's default
    std::vector<std::wstring> scheme_origins;  // origins allowed to reach the local scheme
  };
  // Loads WebView2Loader.dll and creates the environment, waiting for it on the message loop.
  [[nodiscard]] static Result<std::unique_ptr<WebView2Runtime>> create(const Settings& settings);
  ~WebView2Runtime();
  WebView2Runtime(const WebView2Runtime&) = delete;
  WebView2Runtime& operator=(const WebView2Runtime&) = delete;

  [[nodiscard]] ICoreWebView2Environment* environment() const noexcept {
    return environment_.get();
  }

 private:
  WebView2Runtime() = default;
  UniqueModule loader_;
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

class WebView2View {
 public:
  struct Hooks {
    // Top-level navigation about to start; true refuses it.
    std::function<bool(const std::string& uri)> refuse_navigation;
    std::function<void(NewWindowRequest request)> new_window;
    // A request on the local scheme; `respond` is called once, on the main thread.
    std::function<void(LocalSchemeRequest request, std::function<void(SchemeResponse)> respond)>
        scheme_request;
    // A secondary-path message of the top-level document and the URI of that document.
    std::function<void(std::string message, const SenderFacts& sender)> message;
    std::function<void()> document_started;
  };

  // Creates the web view in `parent`'s client area, places the page scripts in order and waits
  // for both on the message loop.
  [[nodiscard]] static Result<std::unique_ptr<WebView2View>> create(
      WebView2Runtime& runtime, HWND parent, const std::vector<std::string>& page_scripts,
      std::optional<std::string> message_channel, Hooks hooks);
  ~WebView2View();
  WebView2View(const WebView2View&) = delete;
  WebView2View& operator=(const WebView2View&) = delete;

  void set_bounds(const RECT& bounds) noexcept;
  void parent_moved() noexcept;
  void set_visible(bool visible) noexcept;
  // Gives the keyboard focus to the page (the window itself got it).
  void focus() noexcept;
  [[nodiscard]] Result<void> navigate(const std::string& uri);
  void run_script(const std::string& script) noexcept;
  [[nodiscard]] std::string document_url() const;
  void toggle_devtools() noexcept;
  void close() noexcept;

 private:
  struct Impl;
  explicit WebView2View(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace brevanto::shell::win32
