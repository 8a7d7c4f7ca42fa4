// The window shell as the program's start-up code drives it: the configuration it is built
// from (services in registration order, the setup step, the page transport, the web view's
// settings), window creation with its navigation and new-window handlers, and the running
// application. One implementation per platform (gtk/, win32/) behind build_shell().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/image.h"
#include "src/base/result.h"
#include "src/base/url/url.h"
#include "src/shell/application.h"
#include "src/shell/decisions.h"
#include "src/shell/service.h"
#include "src/shell/window.h"

namespace brevanto::shell {

// The scheme of the shell's local asset origin and the origin itself.
inline constexpr std::string_view kLocalScheme = "local";
inline constexpr std::string_view kLocalOrigin = "local://localhost";

// A navigation about to start in a window's top-level document, with its address parsed, and
// what the engine says about who asked for it. An address that does not parse is let through
// without asking. (A shell that knows nothing more passes the address alone: the top-level
// document, no user action.)
struct NavigationRequest {
  NavigationRequest(url::Url address, Requester by = Requester::TopLevelDocument,
                    UserAction action = UserAction::No)
      : url(std::move(address)), requester(by), user_action(action) {}
  url::Url url;
  Requester requester;
  UserAction user_action;
};
using NavigationHandler = std::function<NavigationDecision(const NavigationRequest& request)>;

// A page's request for a new window: the address and the features the page asked for, and who
// asked. A request whose address does not parse is denied without asking.
struct NewWindowRequest {
  url::Url url;
  std::optional<Position> position;  // logical pixels
  std::optional<Size> size;          // logical pixels
  Requester requester = Requester::TopLevelDocument;
  UserAction user_action = UserAction::No;
};
using NewWindowHandler = std::function<NewWindowAnswer(const NewWindowRequest& request)>;

// A window to create. Sizes and positions are logical pixels; the shell scales them.
struct WindowSpec {
  std::string label;
  std::string url;  // a remote address the web view starts on
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  std::optional<Position> position;      // none: centred on the primary monitor's work area
  NavigationHandler navigation_handler;  // none: every navigation is allowed
  NewWindowHandler new_window_handler;   // none: every new window is denied
};

using WindowIcon = RgbaImage;

// ---- The page transport ----------------------------------------------------------------------
// The page bridge speaks to native code over two paths that the shell carries: requests on the
// local scheme (primary) and the web view's script-message channel (secondary). The shell owns
// the carrying; what the bytes mean is the bridge's.

struct HttpHeader {
  std::string name;
  std::string value;
};

// A request that page script made on the local scheme with a method other than GET.
struct SchemeRequest {
  std::string method;
  std::string path;  // as the engine gives it, still percent-encoded, with its leading "/"
  std::vector<HttpHeader> headers;
  std::string body;  // the bytes as they came
  Caller caller;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  std::vector<HttpHeader> headers;
  std::vector<std::uint8_t> body;
};

class WindowShell;

class PageTransport {
 public:
  virtual ~PageTransport() = default;
  // The scripts placed at document start in every top-level document, in order (the bridge's
  // own first, then the services').
  [[nodiscard]] virtual std::vector<std::string> page_scripts() const = 0;
  // Binds the transport to the running application while it is built, before the services'
  // start-up steps: calls that arrive earlier are refused.
  [[nodiscard]] virtual Result<void> attach(WindowShell& shell) = 0;
  // The name page script posts secondary-path messages to.
  [[nodiscard]] virtual std::string message_handler_name() const = 0;
  // A primary-path request (any method but GET and HEAD). `respond` is called exactly once,
  // from any thread.
  virtual void handle_request(SchemeRequest request,
                              std::function<void(SchemeResponse)> respond) = 0;
  // A secondary-path message (its text). Answers come back through WindowShell::run_script.
  virtual void handle_message(std::string message, const Caller& caller) = 0;
  // Asked before a primary-path request's body is read (`request` has everything but the
  // body): the answer to a call that is refused whatever its body (a wrong key, a caller the
  // grant refuses), or nothing.
  [[nodiscard]] virtual std::optional<SchemeResponse> refusal_before_reading(
      const SchemeRequest& request) const {
    (void)request;
    return std::nullopt;
  }
  // Asked before a message is parsed: whether the caller may call anything at all (a message
  // from a caller who may not is dropped unread).
  [[nodiscard]] virtual bool hears(const Caller& caller) const {
    (void)caller;
    return true;
  }
  // A web view committed a new top-level document.
  virtual void document_started(const std::string& webview_label) = 0;
};

// ---- Building and running -------------------------------------------------------------------

// Runs once when the loop is ready. An error here is the caller's to report.
using SetupStep = std::function<Result<void>(WindowShell& shell)>;

// What the local asset origin answers for one request path (percent-encoded, without query and
// fragment): the asset's media type and bytes, or nothing. The path rules are the manifest's.
struct LocalAsset {
  std::string content_type;
  std::vector<std::uint8_t> body;
};
using LocalAssetServer = std::function<std::optional<LocalAsset>(std::string_view request_path)>;

// A certificate that the web view trusts for the listed hosts although no authority signed it
// (test and demo builds only).
struct TrustedCertificate {
  std::string pem_file;
  std::vector<std::string> hosts;
};

struct ShellConfig {
  std::vector<std::shared_ptr<Service>> services;  // registration order
  SetupStep setup;
  // May be null: the bridge paths then answer nothing and the services' own page scripts are
  // placed instead.
  std::shared_ptr<PageTransport> transport;
  std::shared_ptr<const manifest::AppManifest> manifest;
  LocalAssetServer assets;
  std::optional<WindowIcon> window_icon;
  std::string browsing_data_folder;  // the web engine's profile lives here
  // The web engine's disk cache, where the platform keeps caches apart from data (Linux:
  // $XDG_CACHE_HOME/<identifier>); empty: inside the browsing-data folder.
  std::string cache_folder;
  std::optional<TrustedCertificate> trusted_certificate;
  // Called on the main thread when the setup step failed; does not return.
  std::function<void(const Error& error)> setup_failed;
};

// The running application as start-up code sees it.
class WindowShell : public Application {
 public:
  // Creates a window with its web view, runs the services' window-created hooks, shows the window
  // unless a hook took that over (WindowShowing), and starts loading `spec.url`. Main thread.
  [[nodiscard]] virtual Result<std::shared_ptr<Window>> create_window(WindowSpec spec) = 0;

  // Runs script in the current top-level document of the web view with this label. Any thread;
  // script and primary-path answers reach one web view in the order they were issued. Script
  // for a web view that is gone is dropped.
  virtual void run_script(std::string_view webview_label, std::string script) = 0;
  // The same, for one committed document of the web view (Caller::document): the script is
  // dropped if the web view has committed another document by the time it would run. A shell
  // that does not count documents runs it as run_script does.
  virtual void run_script_in_document(std::string_view webview_label, std::uint64_t document,
                                      std::string script) {
    (void)document;
    run_script(webview_label, std::move(script));
  }

  // Runs the event loop until the last window is gone or the session ends, then runs the
  // services' exit hooks in registration order and releases the resources in reverse order.
  // Answers the process exit status.
  [[nodiscard]] virtual int run() = 0;
};

// Makes the process-wide choices that the platform's web engine reads from the process
// environment. Called first in the process, while no other thread exists (the environment is not
// safe to change later). Implemented by each platform shell.
void prepare_engine_process() noexcept;

// Builds the application on the calling thread, which becomes the main thread: the event loop,
// then each service's start-up step in registration order. Implemented by each platform shell.
[[nodiscard]] Result<std::shared_ptr<WindowShell>> build_shell(ShellConfig config);

}  // namespace brevanto::shell
