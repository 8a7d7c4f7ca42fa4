/*
 * Keeps listener records natively, per web view, and mirrors each one in the page's own table
 * through scripts. The native record holds the event, id and target used for matching; the page's
 * entry holds the handler to call. Listening writes both under one id. Emitting picks matching ids
 * natively, then runs one script per web view, which finds the handlers by those ids. The mutex
 * covers the native records and is released before a script runs.
 */
#include "services/bridge/builtin/event.h"

#include <array>
#include <utility>

#include "services/bridge/page_script.h"
#include "src/shell/args.h"

namespace brevanto::bridge {
namespace {

using Kind = EventTarget::Kind;

// Both directions of the JSON conversion use this table, so a new kind needs an entry here or it
// can be neither read nor named.
constexpr std::array<std::pair<Kind, std::string_view>, 6> kKindNames{{
    {Kind::Any, "Any"},
    {Kind::AnyLabel, "AnyLabel"},
    {Kind::App, "App"},
    {Kind::Window, "Window"},
    {Kind::Webview, "Webview"},
    {Kind::WebviewWindow, "WebviewWindow"},
}};

// Explicit ASCII ranges keep the answer independent of the locale, so the bytes of accented
// letters are refused.
bool is_event_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '/' || c == ':' || c == '_';
}

// Creates the page's listener table and dispatch function when missing. Both are plain
// properties of window that page code cannot replace; the table has no prototype, so event
// names such as "__proto__" stay plain keys.
std::string page_tables_script() {
  // The script declares `tables` with var for the code after it, so it has to run inside a
  // function to keep that name out of the page's globals. It can run again for each listener,
  // since both parts are created only when missing. At dispatch, an id without an entry is
  // skipped, and each handler gets its own copy of the event data with its listener id added.
  const std::string tables = std::string(kListenersObjectGlobal);
  const std::string dispatch = std::string(kListenersFunctionGlobal);
  const std::string bridge = "window." + std::string(kBridgeGlobal);
  return "var tables = window[\"" + tables +
         "\"];\n"
         "if (!tables) { tables = Object.create(null); Object.defineProperty(window, \"" +
         tables +
         "\", {value: tables}); }\n"
         "if (!window[\"" +
         dispatch + "\"]) Object.defineProperty(window, \"" + dispatch +
         "\", {value: function (eventData, ids) {\n"
         "  var table = window[\"" +
         tables +
         "\"][eventData.event];\n"
         "  if (!table) return;\n"
         "  for (var i = 0; i < ids.length; i++) {\n"
         "    var entry = table[ids[i]];\n"
         "    if (entry) " +
         bridge +
         ".runCallback(entry.handlerId, Object.assign({}, eventData, {id: ids[i]}));\n"
         "  }\n"
         "}});\n";
}

std::string install_listener_script(std::string_view event, std::uint32_t id,
                                    const EventTarget& target, std::uint32_t handler) {
  // Dumping the name as JSON yields a quoted literal that can stand directly as a property key in
  // the script.
  const std::string name = json::dump(json::Json(std::string(event)));
  return "(function () {\n" + page_tables_script() + "if (!tables[" + name + "]) tables[" + name +
         "] = Object.create(null);\n"
         "tables[" +
         name + "][" + std::to_string(id) + "] = {target: " + json_expression(target.to_json()) +
         ", handlerId: " + std::to_string(handler) + "};\n})();";
}

std::string dispatch_script(std::string_view event, const json::Json& payload,
                            const std::vector<std::uint32_t>& ids) {
  json::Json data = json::Json::object();
  data["event"] = std::string(event);
  data["payload"] = payload;
  json::Json id_list = json::Json::array();
  // The ids go as one list, so a web view with three matching listeners still runs a single
  // script.
  for (const auto id : ids) id_list.push_back(id);
  const std::string dispatch = "window[\"" + std::string(kListenersFunctionGlobal) + "\"]";
  // The test makes the script do nothing in a document that has no dispatch function yet.
  return "if (" + dispatch + ") " + dispatch + "(" + json_expression(data) + ", " +
         json::dump(id_list) + ");";
}

}  // namespace

// Any and App return before the label is looked at, so a label sent along with them is ignored.
// The other kinds fail without one. Kind names match exactly, so "window" is refused where
// "Window" is read.
Result<EventTarget> EventTarget::from_json(const json::Json& value) {
  if (value.is_null()) return EventTarget{};
  if (value.is_string()) return EventTarget{Kind::AnyLabel, value.get<std::string>()};
  if (!value.is_object()) return make_error(json::invalid_type(value, "an event target", "target"));
  auto kind = json::read_field<std::string>(value, "kind");
  if (!kind) return std::move(kind).error();
  for (const auto& [k, text] : kKindNames) {
    if (*kind != text) continue;
    EventTarget target{k, {}};
    if (k == Kind::Any || k == Kind::App) return target;
    auto label = json::read_field<std::string>(value, "label");
    if (!label) return std::move(label).error();
    target.label = std::move(label).value();
    return target;
  }
  return make_error("unknown event target kind `" + *kind +
                    "`, expected one of Any, AnyLabel, App, Window, "
                    "Webview, WebviewWindow");
}

json::Json EventTarget::to_json() const {
  json::Json out = json::Json::object();
  for (const auto& [k, text] : kKindNames) {
    if (k == kind) out["kind"] = std::string(text);
  }
  // Mirrors from_json, which expects a label for exactly the kinds that get one here.
  if (kind != Kind::Any && kind != Kind::App) out["label"] = label;
  return out;
}

// The order of the tests carries the rules. Any on either side matches everything. App then
// matches only App, so an AnyLabel target does not reach it. What is left compares labels first:
// AnyLabel "main" matches Window "main", but Window "main" does not match Webview "main", since
// two specific kinds must be equal.
bool target_matches(const EventTarget& wanted, const EventTarget& sent) {
  if (wanted.kind == Kind::Any || sent.kind == Kind::Any) return true;
  if (wanted.kind == Kind::App || sent.kind == Kind::App) return wanted.kind == sent.kind;
  if (wanted.label != sent.label) return false;
  return wanted.kind == Kind::AnyLabel || sent.kind == Kind::AnyLabel || wanted.kind == sent.kind;
}

// Stops at the first character outside the permitted set; an empty name contains none and is
// accepted.
Result<void> check_event_name(std::string_view name) {
  for (const char c : name) {
    if (!is_event_name_char(c)) {
      return make_error("only alphanumeric, '-', '/', ':', '_' permitted for event names: " +
                        std::string(name));
    }
  }
  return {};
}

bool EventService::has_command(std::string_view command) const {
  return command == "listen" || command == "unlisten" || command == "emit" || command == "emit_to";
}

// All four commands need a valid event name, so it is checked once up front. The branches for
// listen, unlisten and emit return on their own, and what remains is handled as emit_to. A command
// added to has_command therefore needs its own branch before that point.
shell::CommandResult EventService::invoke(shell::Application&, const shell::Invocation& call) {
  const shell::Args args(call);
  auto event = args.get<std::string>("event");
  if (!event) return std::move(event).error();
  if (auto valid = check_event_name(*event); !valid) return std::move(valid).error();
  // Listeners are filed under the calling web view, so a page can add or remove only its own.
  const std::string& webview = call.caller.webview_label;

  if (call.command == "listen") {
    auto raw_target = args.lookup("target");
    if (!raw_target) return std::move(raw_target).error();
    auto target = EventTarget::from_json(*raw_target ? **raw_target : json::Json());
    if (!target)
      return make_error(shell::invalid_args(call.command, "target", target.error().message));
    auto handler = args.get<std::uint32_t>("handler");
    if (!handler) return std::move(handler).error();
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex_);
      // One counter serves all web views, and the lock keeps two concurrent calls from drawing the
      // same id.
      id = next_id_++;
      auto it = by_webview_.find(webview);
      if (it == by_webview_.end()) it = by_webview_.emplace(webview, std::vector<Listener>{}).first;
      it->second.push_back({*event, id, *target});
    }
    // The entry is in the page before the page learns the id.
    sink_.run_script(webview, install_listener_script(*event, id, *target, *handler));
    return json::Json(id);
  }
  if (call.command == "unlisten") {
    auto id = args.get<std::uint32_t>("eventId");
    if (!id) return std::move(id).error();
    std::lock_guard lock(mutex_);
    if (const auto it = by_webview_.find(webview); it != by_webview_.end()) {
      // Both the id and the event must match. If nothing does, the call still succeeds, so
      // unlistening twice does no harm.
      std::erase_if(it->second,
                    [&](const Listener& l) { return l.id == *id && l.event == *event; });
    }
    return json::Json();
  }
  auto raw_payload = args.lookup("payload");
  if (!raw_payload) return std::move(raw_payload).error();
  // An event sent without a payload arrives with null.
  const json::Json payload = *raw_payload ? **raw_payload : json::Json();
  if (call.command == "emit") {
    // A null target skips target matching, so the event reaches its listeners whatever targets
    // they asked for.
    if (auto sent = send(nullptr, *event, payload); !sent) return std::move(sent).error();
    return json::Json();
  }
  auto raw_target = args.lookup("target");
  if (!raw_target) return std::move(raw_target).error();
  auto target = EventTarget::from_json(*raw_target ? **raw_target : json::Json());
  if (!target)
    return make_error(shell::invalid_args(call.command, "target", target.error().message));
  if (auto sent = send(&*target, *event, payload); !sent) return std::move(sent).error();
  return json::Json();
}

Result<void> EventService::emit(std::string_view event, const json::Json& payload) {
  return send(nullptr, event, payload);
}

Result<void> EventService::emit_to(const EventTarget& target, std::string_view event,
                                   const json::Json& payload) {
  return send(&target, event, payload);
}

// The page commands and the native emitters meet here, so the name check also covers events raised
// by native services. Having no listener is not an error: nothing is run and the call succeeds.
Result<void> EventService::send(const EventTarget* target, std::string_view event,
                                const json::Json& payload) {
  if (auto valid = check_event_name(event); !valid) return valid;
  // Matches are copied out under the lock and the scripts run after it is released. The mutex is
  // not recursive, so a sink that led back into this service while it was held would deadlock.
  std::vector<std::pair<std::string, std::vector<std::uint32_t>>> deliveries;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [webview, listeners] : by_webview_) {
      std::vector<std::uint32_t> ids;
      for (const auto& listener : listeners) {
        if (listener.event == event && (!target || target_matches(listener.target, *target)))
          ids.push_back(listener.id);
      }
      // Web views without a match are left out, so no script runs there.
      if (!ids.empty()) deliveries.emplace_back(webview, std::move(ids));
    }
  }
  for (const auto& [webview, ids] : deliveries)
    sink_.run_script(webview, dispatch_script(event, payload, ids));
  return {};
}

// Only the native records need dropping, as the page's table goes with the old document. Left in
// place, they would keep matching events for handlers that no longer exist. Ids are not reused
// afterwards, because the counter runs on.
void EventService::document_started(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  if (const auto it = by_webview_.find(webview_label); it != by_webview_.end())
    by_webview_.erase(it);
}

// Counts the native records across all web views, under the lock because other threads may be
// changing the map.
std::size_t EventService::listener_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [webview, listeners] : by_webview_) count += listeners.size();
  return count;
}

}  // namespace brevanto::bridge
