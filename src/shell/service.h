// Native services as the window shell hosts them: a registration name, an optional start-up
// step, page scripts, commands that page script reaches through the page bridge, and hooks for
// window creation and exit. The shell calls them in registration order.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "src/base/json.h"
#include "src/base/result.h"

namespace brevanto::shell {

class Application;
class Window;

// Who is calling: the calling web view, its window, and the document it shows.
struct Caller {
  std::string window_label;
  std::string webview_label;
  std::string document_url;  // the document's URL as the web engine reports it
  bool local = false;        // the document is on the shell's local asset origin
  // Which of the web view's committed documents it is, where the shell counts them (0: not
  // counted); script meant for it is dropped once another document is committed.
  std::uint64_t document = 0;
};

// Who shows a window that the shell has just made. ByShell: the shell shows it as it stands and
// focuses it. ByService: a service's window-created hook has already decided whether and how it
// is shown (normal, maximised, or left hidden), and the shell leaves that alone.
enum class WindowShowing { ByShell, ByService };

// A page callback channel: messages arrive in the page in sending order (each carries its
// index), then an end marker. Safe to use from any thread; sends after the page's document
// went away are dropped.
class Channel {
 public:
  virtual ~Channel() = default;
  [[nodiscard]] virtual std::uint32_t id() const = 0;
  virtual void send(const json::Json& message) = 0;
  virtual void send_bytes(std::span<const std::uint8_t> bytes) = 0;
  virtual void close() = 0;
  // False once the channel is closed or the document it was opened in has gone: its sends are
  // dropped from then on.
  [[nodiscard]] virtual bool reaches_page() const { return true; }
};

// One command call that passed the capability grant.
struct Invocation {
  std::string service;                      // "notification"
  std::string command;                      // "notify"
  const json::Document* payload = nullptr;  // the argument object, as read strictly
  Caller caller;
  // Headers that came with the call (the page's `options.headers`), names in lower case.
  std::map<std::string, std::string> headers;
  // Turns a channel argument ("__CHANNEL__:<id>") into a channel to the calling page.
  std::function<Result<std::shared_ptr<Channel>>(const json::Json& value)> open_channel;
};

// A command's answer: a JSON value (null when there is nothing to answer), or a failure text
// that the page receives as the rejection of its call.
using CommandResult = Result<json::Json>;

class Service {
 public:
  virtual ~Service() = default;

  [[nodiscard]] virtual std::string_view name() const = 0;

  // Script placed at document start in every top-level document, after the bridge's own.
  [[nodiscard]] virtual std::string page_script() const { return {}; }

  // Runs once while the application is built, in registration order.
  [[nodiscard]] virtual Result<void> start(Application& app) {
    (void)app;
    return {};
  }

  // Called on the main thread right after the shell made a window, before it is shown. The
  // answer says who shows it (see WindowShowing).
  virtual WindowShowing window_created(Application& app, const std::shared_ptr<Window>& window) {
    (void)app;
    (void)window;
    return WindowShowing::ByShell;
  }

  // A web view committed a new top-level document (or its web process ended): what the old
  // document held goes. Any thread; after the bridge released its own tables.
  virtual void document_started(std::string_view webview_label) { (void)webview_label; }

  // Runs when the event loop is exiting, in registration order, before resources go.
  virtual void exit(Application& app) { (void)app; }

  // Whether the service handles this command name; a false answer makes the bridge reply
  // "Command <name> not found".
  [[nodiscard]] virtual bool has_command(std::string_view command) const = 0;

  // Runs a command, as a task on the shell's worker pool.
  // Only called for names has_command accepts.
  [[nodiscard]] virtual CommandResult invoke(Application& app, const Invocation& call) = 0;
};

}  // namespace brevanto::shell
