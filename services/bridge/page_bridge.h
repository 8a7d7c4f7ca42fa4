// The page bridge: page script calls native commands through it, and native code answers,
// streams channel messages and emits events back. See transport.h for what a shell must do.
//
// A call is received in this order: the invoke key (a message without it, or with another key,
// is refused and never dispatched); on the primary path the request's headers; the caller (the
// shell's facts, never the page's claims); the capability check (the channel-fetch command is
// exempt); dispatch by the address "plugin:<service>|<command>"; the command then runs on the
// application's worker pool as a task of its own, and its answer or failure text goes back on
// the path it came by.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/bridge/builtin/event.h"
#include "services/bridge/builtin/groups.h"
#include "services/bridge/builtin/resource_table.h"
#include "services/bridge/channels.h"
#include "services/bridge/command_check.h"
#include "services/bridge/invoke_key.h"
#include "services/bridge/path_style.h"
#include "services/bridge/service_registry.h"
#include "services/bridge/transport.h"
#include "src/base/table_sizes.h"
#include "src/shell/application.h"

namespace brevanto::bridge {

class PageBridge {
 public:
  // `sink` must outlive the bridge.
  PageBridge(InvokeKey key, ScriptSink& sink, PathStyle path_style = native_path_style());
  // Waits for the commands still running to answer.
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // ---- Configuration (main thread, before attach) ---------------------------------------------

  // A program service, after those registered before.
  [[nodiscard]] Result<void> register_service(std::shared_ptr<shell::Service> service);
  // The shell's built-in command groups, ahead of every program service, in their fixed order.
  [[nodiscard]] Result<void> register_builtin_groups(BuiltinConfig config);
  // The running application (its pool runs the commands) and the capability check. Both must
  // outlive the bridge. Calls that arrive before attach are refused.
  void attach(shell::Application& app, const CommandCheck& check);

  [[nodiscard]] ServiceRegistry& services() { return registry_; }
  [[nodiscard]] const ServiceRegistry& services() const { return registry_; }

  // The scripts to place at document start, in order: the bridge's own, then the services'.
  [[nodiscard]] std::vector<std::string> page_scripts() const;

  // ---- Transport (any thread) -----------------------------------------------------------------

  // A request on the primary path. `respond` is called exactly once, on any thread.
  void handle_request(Request request, const CallerFacts& caller, Respond respond);
  // Asked before a primary-path request's body is read (`request.body` is not looked at): the
  // answer to a call refused whatever its body (a wrong key, a caller or an address the grant
  // refuses), the same answer handle_request would give; or nothing.
  [[nodiscard]] std::optional<Response> refusal_before_body(const Request& request,
                                                            const CallerFacts& caller) const;
  // Asked before a message is parsed: whether the grant gives the caller anything at all.
  [[nodiscard]] bool hears(const CallerFacts& caller) const;
  // A message text on the secondary path. The answer runs as script in the calling web view.
  void handle_message(std::string_view text, const CallerFacts& caller);
  // The web view committed a new top-level document.
  void document_started(std::string_view webview_label);

  // ---- For native services --------------------------------------------------------------------

  [[nodiscard]] ChannelHub& channels() { return channels_; }
  [[nodiscard]] EventService& events() { return *events_; }
  [[nodiscard]] ResourceTable& resources() { return resources_; }

 private:
  struct Reply;
  struct Call;
  void dispatch(Call call);
  shell::CommandResult run_command(shell::Service& service,
                                   const shell::Invocation& invocation) noexcept;
  void answer(const Reply& reply, const shell::CommandResult& result);

  InvokeKey key_;
  ScriptSink& sink_;
  PathStyle path_style_;
  ServiceRegistry registry_;
  ChannelHub channels_;
  ResourceTable resources_;
  std::shared_ptr<EventService> events_;
  shell::Application* app_ = nullptr;
  const CommandCheck* check_ = nullptr;

  std::mutex running_mutex_;
  std::condition_variable running_done_;
  std::size_t running_ = 0;

  std::vector<std::unique_ptr<table_sizes::TableSize>> table_sizes_;  // goes first
};

}  // namespace brevanto::bridge
