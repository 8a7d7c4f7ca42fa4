// The event group ("event"): page listeners and native emitters of named events.
//
// A listener belongs to the document of the web view that made it and is dropped when that web
// view starts another document. Emitting runs the page's dispatch function in every web view
// that has matching listeners; native services emit through emit()/emit_to().
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "services/bridge/transport.h"
#include "src/base/json.h"
#include "src/shell/service.h"

namespace brevanto::bridge {

// Whose events a listener wants, or to whom an event goes.
struct EventTarget {
  enum class Kind { Any, AnyLabel, App, Window, Webview, WebviewWindow };
  Kind kind = Kind::Any;
  std::string label;  // for the labelled kinds

  // Reads a target as pages send it: {"kind": "...", "label": "..."}; a bare text is a label of
  // any kind; null is Any.
  [[nodiscard]] static Result<EventTarget> from_json(const json::Json& value);
  [[nodiscard]] json::Json to_json() const;
};

// Whether a listener that wants `wanted` hears an event sent to `sent`.
[[nodiscard]] bool target_matches(const EventTarget& wanted, const EventTarget& sent);

// "" when the name is acceptable, else the refusal text.
[[nodiscard]] Result<void> check_event_name(std::string_view name);

class EventService : public shell::Service {
 public:
  explicit EventService(ScriptSink& sink) : sink_(sink) {}

  std::string_view name() const override { return "event"; }
  bool has_command(std::string_view command) const override;
  shell::CommandResult invoke(shell::Application& app, const shell::Invocation& call) override;

  // Sends an event to every listener.
  [[nodiscard]] Result<void> emit(std::string_view event, const json::Json& payload);
  // Sends an event to the listeners whose targets match.
  [[nodiscard]] Result<void> emit_to(const EventTarget& target, std::string_view event,
                                     const json::Json& payload);

  void document_started(std::string_view webview_label) override;
  [[nodiscard]] std::size_t listener_count() const;

 private:
  struct Listener {
    std::string event;
    std::uint32_t id;
    EventTarget target;
  };

  [[nodiscard]] Result<void> send(const EventTarget* target, std::string_view event,
                                  const json::Json& payload);

  ScriptSink& sink_;
  mutable std::mutex mutex_;
  std::uint32_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> by_webview_;
};

}  // namespace brevanto::bridge
