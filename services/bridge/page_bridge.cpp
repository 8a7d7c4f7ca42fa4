/*
 * Carries page calls to native services and brings their answers back. The primary path
 * (handle_request) and the secondary path (handle_message) each check the invoke key, build a Call
 * and hand it to dispatch, which checks the caller's grant, finds the service and posts the
 * command to the worker pool. answer() then picks the way back from the Reply alone. The count of
 * running commands is shared between dispatch, the pool tasks and the destructor under one mutex,
 * so the bridge outlasts the commands it started.
 */
#include "services/bridge/page_bridge.h"

#include <charconv>
#include <exception>
#include <optional>

#include "services/bridge/builtin/groups.h"
#include "services/bridge/page_script.h"
#include "src/base/text.h"
#include "src/base/trace.h"
#include "src/base/url/url.h"
#include "src/shell/web_gate.h"

namespace brevanto::bridge {

namespace {

// Header names are ASCII: no locale is asked.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

// Compares names without regard to ASCII case and returns the first match, or nullptr. The pointer
// leads into `headers`, so it is good only while that list lives unchanged.
const std::string* find_header(const Headers& headers, std::string_view name) {
  for (const auto& header : headers) {
    // Equal lengths are what let the loop below index both names with one counter.
    if (header.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      same = ascii_lower(header.name[i]) == ascii_lower(name[i]);
    }
    if (same) return &header.value;
  }
  return nullptr;
}

namespace {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";
// Both refusal_before_body and dispatch test for this prefix; an address without it never reaches
// a service.
constexpr std::string_view kPluginPrefix = "plugin:";
constexpr std::string_view kMessageKeyField = "invokeKey";

std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = ascii_lower(c);
  return out;
}

// Accepts only a whole decimal number that fits 32 bits: "42" gives 42, while "", "-1", "12a" and
// "4294967296" give nothing. The check of `end` is what rejects trailing characters.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The CORS answer headers are the shell's web gate's: it names the page's own origin alone.
Response make_response(int status, bool success, std::string content_type, std::string body) {
  Response response;
  response.status = status;
  // Copied here, because the header list below moves the string away.
  response.content_type = content_type;
  response.headers = {
      {"Content-Type", std::move(content_type)},
      {std::string(kOutcomeHeader), success ? "success" : "failure"},
  };
  response.body = std::move(body);
  return response;
}

// A refusal text may quote header values sent by the page, so bytes that are not valid UTF-8 are
// replaced before it goes out as UTF-8.
Response refusal_response(int status, std::string text) {
  return make_response(status, false, "text/plain; charset=utf-8", text::utf8_lossy(text));
}

// Turns "__CHANNEL__:<id>" into a channel of the calling document.
std::function<Result<std::shared_ptr<shell::Channel>>(const json::Json&)> channel_opener(
    ChannelHub& hub, std::string webview, std::uint64_t document) {
  // The hub is held by reference and belongs to the bridge, so the opener must not be kept longer
  // than the bridge. The label and document number are held by value: a command that opens its
  // channel late still opens it for the document that called.
  return [&hub, webview = std::move(webview),
          document](const json::Json& value) -> Result<std::shared_ptr<shell::Channel>> {
    // "__CHANNEL__:7" gives 7. A value that is not a string, has another prefix or has a malformed
    // number leaves this empty and ends in the error below.
    std::optional<std::uint32_t> id;
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      if (text.starts_with(kChannelPrefix))
        id = parse_u32(std::string_view(text).substr(kChannelPrefix.size()));
    }
    if (!id) {
      return make_error("invalid channel value `" + json::dump(value) +
                        "`, expected a string in the `" + std::string(kChannelPrefix) +
                        "ID` format");
    }
    return hub.open(webview, *id, document);
  };
}

}  // namespace

// Where an answer goes: back on the request (primary path) or as script into the web view.
struct PageBridge::Reply {
  Respond respond;      // primary path
  std::string webview;  // secondary path
  // The page's callback ids: `callback` is run on success and `error` on failure. answer() uses
  // them on the secondary path only.
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::uint64_t document = 0;  // secondary path: the committed document that asked
};

struct PageBridge::Call {
  std::string address;
  // Shared so that the pool task can keep the document alive while the invocation points into it.
  std::shared_ptr<json::Document> payload;
  // Keyed by lower-case name on both paths.
  std::map<std::string, std::string> headers;
  CallerFacts caller;
  Reply reply;
};

PageBridge::PageBridge(InvokeKey key, ScriptSink& sink, PathStyle path_style)
    : key_(std::move(key)),
      sink_(sink),
      path_style_(path_style),
      channels_(sink),
      events_(std::make_shared<EventService>(sink)) {
  // Each gauge calls back into this object. They sit in the last member, so they are destroyed
  // before the tables they measure.
  const auto table = [this](const char* name, std::function<std::size_t()> size) {
    table_sizes_.push_back(std::make_unique<table_sizes::TableSize>(name, std::move(size)));
  };
  table("bridge.calls_running", [this] {
    // Pool threads change the count, so reading it takes the same lock.
    std::lock_guard lock(running_mutex_);
    return running_;
  });
  table("bridge.channels_open", [this] { return channels_.open_count(); });
  table("bridge.channel_messages_parked", [this] { return channels_.parked_count(); });
  table("bridge.event_listeners", [this] { return events_->listener_count(); });
  table("bridge.resources", [this] { return resources_.size(); });
}

PageBridge::~PageBridge() {
  std::unique_lock lock(running_mutex_);
  // Tasks use the sink, the channels and the other members, so none of these may go before the
  // count is zero. With nothing running this returns at once.
  running_done_.wait(lock, [&] { return running_ == 0; });
}

Result<void> PageBridge::register_service(std::shared_ptr<shell::Service> service) {
  return registry_.add(std::move(service));
}

Result<void> PageBridge::register_builtin_groups(BuiltinConfig config) {
  BuiltinContext context{sink_, channels_, resources_, events_, path_style_, std::move(config)};
  for (auto& group : make_builtin_groups(context)) {
    // The first group refused ends the loop, and the groups added before it stay registered.
    if (auto added = registry_.add_builtin(std::move(group)); !added) return added;
  }
  return {};
}

void PageBridge::attach(shell::Application& app, const CommandCheck& check) {
  // Neither object is owned. Until both pointers are set, dispatch answers that the application is
  // not running.
  app_ = &app;
  check_ = &check;
}

std::vector<std::string> PageBridge::page_scripts() const {
  // The rendered script contains the invoke key, so the returned list must be kept out of logs.
  std::vector<std::string> scripts{render_bridge_script(key_, path_style_)};
  for (auto& script : registry_.page_scripts()) scripts.push_back(std::move(script));
  return scripts;
}

// Until `respond` moves into the Reply, a refusal is sent directly with a 4xx status. After that
// point failures go through answer(), which sends status 200 and marks the failure in the outcome
// header.
void PageBridge::handle_request(Request request, const CallerFacts& caller, Respond respond) {
  const std::string* origin = find_header(request.headers, "Origin");
  // 1. The key, before anything else.
  const std::string* key = find_header(request.headers, kInvokeKeyHeader);
  // A missing key and a wrong one get the same answer, so the caller cannot tell which it was.
  if (!key || !key_.matches(*key)) {
    respond(refusal_response(403, "the invoke key is missing or wrong"));
    return;
  }
  // 2. What the primary path must carry.
  if (request.method != "POST") {
    respond(refusal_response(405, "bridge calls must be POST requests"));
    return;
  }
  if (!origin) {
    respond(refusal_response(400, "missing the Origin header"));
    return;
  }
  // The expected origin comes from the document address the shell reports, so the header has to
  // agree with the shell's facts.
  if (*origin != shell::origin_of(caller.document_url)) {
    respond(refusal_response(403, "the request's origin is not the calling document's"));
    return;
  }
  // Index 0 is the callback id and index 1 the error id, in the order Reply takes them below.
  std::uint32_t ids[2] = {0, 0};
  const std::string_view id_headers[2] = {kCallbackHeader, kErrorHeader};
  for (int i = 0; i < 2; ++i) {
    const std::string* value = find_header(request.headers, id_headers[i]);
    if (!value) {
      respond(refusal_response(400, "missing the " + std::string(id_headers[i]) + " header"));
      return;
    }
    const auto id = parse_u32(*value);
    if (!id) {
      respond(
          refusal_response(400, "invalid " + std::string(id_headers[i]) + " header: " + *value));
      return;
    }
    ids[i] = *id;
  }
  std::string_view path = request.path;
  // One slash is removed before decoding, so "/plugin%3Afs%7Cread" becomes "plugin:fs|read", and a
  // slash that was itself encoded stays part of the address.
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string address = url::percent_decode(path);

  Call call;
  call.address = std::move(address);
  call.caller = caller;
  call.reply = Reply{std::move(respond), {}, ids[0], ids[1], caller.document};
  // A name sent twice keeps its last value here, whereas find_header returns the first.
  for (const auto& header : request.headers) call.headers[lower(header.name)] = header.value;

  const std::string* type = find_header(request.headers, "Content-Type");
  // Parameters are cut off: "Application/JSON; charset=utf-8" becomes "application/json". Without
  // a semicolon find gives npos and the whole value is kept. A missing header gives an empty type,
  // which is refused below.
  const std::string mime = type ? lower(type->substr(0, type->find(';'))) : std::string();
  const auto trimmed = [](std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    return s;
  }(mime);
  if (trimmed == "application/json") {
    auto parsed = json::parse_strict(request.body);
    if (!parsed) {
      answer(call.reply, make_error("invalid JSON payload: " + parsed.error().message));
      return;
    }
    call.payload = std::make_shared<json::Document>(std::move(parsed).value());
  } else if (trimmed == "application/octet-stream") {
    call.payload = std::make_shared<json::Document>(
        json::Document{json::Json::binary({request.body.begin(), request.body.end()}), {}});
  } else {
    answer(call.reply, make_error("unknown content type"));
    return;
  }
  dispatch(std::move(call));
}

namespace {

// Whether the document is local is worked out from the shell's address for it. All checks of the
// caller build it here, so they judge the same facts.
shell::Caller shell_caller(const CallerFacts& caller) {
  return shell::Caller{caller.window_label, caller.webview_label, caller.document_url,
                       shell::is_local_document(caller.document_url), caller.document};
}

}  // namespace

std::optional<Response> PageBridge::refusal_before_body(const Request& request,
                                                        const CallerFacts& caller) const {
  const std::string* key = find_header(request.headers, kInvokeKeyHeader);
  if (!key || !key_.matches(*key))
    return refusal_response(403, "the invoke key is missing or wrong");
  // Before attach there is no grant to ask; the call goes on and dispatch answers it.
  if (!check_) return std::nullopt;
  std::string_view path = request.path;
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string address = url::percent_decode(path);
  // Exempt here as in dispatch, and ahead of the caller check, so a caller without any grant can
  // still fetch.
  if (address == kChannelFetchCommand) return std::nullopt;
  const shell::Caller who = shell_caller(caller);
  std::optional<std::string> refusal;
  // A caller with no grant is refused for any other address. An admitted caller with an address
  // outside "plugin:" passes, and dispatch answers that one.
  if (!check_->admits_caller(who)) {
    refusal = manifest::not_allowed_text(address);
  } else if (address.starts_with(kPluginPrefix)) {
    refusal = check_->refusal(address, who);
  }
  if (!refusal) return std::nullopt;
  // As answer() gives a refusal on this path.
  return make_response(200, false, "text/plain; charset=utf-8", text::utf8_lossy(*refusal));
}

bool PageBridge::hears(const CallerFacts& caller) const {
  // Before attach everyone is heard, so that the call can be told the application is not running.
  return !check_ || check_->admits_caller(shell_caller(caller));
}

void PageBridge::handle_message(std::string_view text, const CallerFacts& caller) {
  // Nothing is answered until the key has been checked: a message with a wrong key may come
  // from a frame that must not learn anything, not even that it was heard.
  auto parsed = json::parse_strict(text);
  if (!parsed || !parsed->value.is_object()) return;
  json::Json& message = parsed->value;
  const auto key = message.find(kMessageKeyField);
  if (key == message.end() || !key->is_string() ||
      !key_.matches(key->get_ref<const std::string&>()))
    return;

  // Read before the command name, so that a message with a bad "cmd" can still be answered.
  auto callback = json::read_field<std::uint32_t>(message, "callback");
  auto error = json::read_field<std::uint32_t>(message, "error");
  if (!callback || !error) return;  // nobody to answer
  Call call;
  call.caller = caller;
  // The empty `respond` is what marks the secondary path for answer().
  call.reply = Reply{{}, caller.webview_label, *callback, *error, caller.document};
  auto cmd = json::read_field<std::string>(message, "cmd");
  if (!cmd) {
    answer(call.reply, make_error("invalid message: " + cmd.error().message));
    return;
  }
  call.address = std::move(*cmd);
  const auto options = message.find("options");
  if (options != message.end() && options->is_object()) {
    const auto headers = options->find("headers");
    if (headers != options->end() && headers->is_object()) {
      for (const auto& [name, value] : headers->items()) {
        // Header values that are not strings are skipped without an error.
        if (value.is_string()) call.headers[lower(name)] = value.get<std::string>();
      }
    }
  }
  // The arguments, with the keys they repeat, so that a command rejects them as it would on
  // the primary path.
  const bool has_payload = message.contains("payload");
  auto payload = parsed->take_member("payload");
  if (!has_payload) payload.value = json::Json::object();
  call.payload = std::make_shared<json::Document>(std::move(payload));
  dispatch(std::move(call));
}

void PageBridge::document_started(std::string_view webview_label) {
  if (check_) check_->document_started(webview_label);
  channels_.document_started(webview_label);
  events_->document_started(webview_label);
  resources_.document_started(webview_label);
  // Last: a service's channels to the old document no longer reach the page.
  for (const auto& service : registry_.services()) {
    // A service that throws must not keep the later ones from hearing of the new document.
    try {
      service->document_started(webview_label);
    } catch (...) {
      trace::dropped("page_bridge: a service's document start");
    }
  }
}

// Both paths meet here. Each early return answers first, and past those the pool task answers, or
// the branch for a refused post does.
void PageBridge::dispatch(Call call) {
  if (!app_ || !check_) {
    answer(call.reply, make_error("the application is not running"));
    return;
  }
  // 3. The caller, as the shell knows it.
  shell::Caller caller = shell_caller(call.caller);
  const std::string& address = call.address;

  // 4. The capability check. The channel fetch is exempt: it only hands a page what native
  // code already sent it. An address outside "plugin:" names a command of the program's own,
  // and this program has none.
  if (address != kChannelFetchCommand) {
    // A local page learns at once that "greet" is not a command. Any other page gets the check's
    // refusal first, and reaches the same "not found" text below only if the check lets it
    // through.
    if (!address.starts_with(kPluginPrefix) && caller.local) {
      answer(call.reply, make_error("Command " + address + " not found"));
      return;
    }
    if (auto refusal = check_->refusal(address, caller)) {
      answer(call.reply, make_error(std::move(*refusal)));
      return;
    }
    if (!address.starts_with(kPluginPrefix)) {
      answer(call.reply, make_error("Command " + address + " not found"));
      return;
    }
  }

  // 5. "plugin:<service>|<command>".
  const std::string_view rest = std::string_view(address).substr(kPluginPrefix.size());
  // The first bar splits: "fs|read" gives service "fs" and command "read", and "fs|a|b" gives
  // command "a|b". Without a bar the whole rest is the service name and the command is empty.
  const auto bar = rest.find('|');
  const std::string service_name(rest.substr(0, bar));
  const std::string command(bar == std::string_view::npos ? std::string_view()
                                                          : rest.substr(bar + 1));
  shell::Service* service = registry_.find(service_name);
  if (!service) {
    answer(call.reply, make_error("plugin " + service_name + " not found"));
    return;
  }
  if (!service->has_command(command)) {
    answer(call.reply, make_error("Command " + command + " not found"));
    return;
  }

  // 6. Run, as a task on the worker pool.
  auto invocation = std::make_shared<shell::Invocation>();
  invocation->service = service_name;
  invocation->command = command;
  // A plain pointer. The task's copy of the shared payload keeps it valid, and moving that shared
  // pointer below does not move the document.
  invocation->payload = call.payload.get();
  invocation->caller = std::move(caller);
  invocation->headers = std::move(call.headers);
  invocation->open_channel =
      channel_opener(channels_, call.caller.webview_label, call.caller.document);
  {
    std::lock_guard lock(running_mutex_);
    // Counted before posting: a task may finish before post() returns, and its decrement would
    // otherwise wrap the unsigned count below zero.
    ++running_;
  }
  // Shared so that the reply is still at hand here if the pool refuses the task.
  auto reply = std::make_shared<Reply>(std::move(call.reply));
  auto payload = std::move(call.payload);
  const bool posted = app_->pool().post([this, service, invocation, payload, reply]() noexcept {
    // Answered before the count drops, because the destructor may let the sink go once the count
    // is zero.
    answer(*reply, run_command(*service, *invocation));
    std::lock_guard lock(running_mutex_);
    // Notified with the mutex held, so the destructor cannot wake and destroy the condition
    // variable before this call is made.
    if (--running_ == 0) running_done_.notify_all();
  });
  if (!posted) {
    answer(*reply, make_error("the application is shutting down"));
    std::lock_guard lock(running_mutex_);
    // The refused task will never run, so its place in the count is given back here.
    if (--running_ == 0) running_done_.notify_all();
  }
}

// Turns whatever a service throws into a failure result, so the page gets an answer and the
// exception does not end the pool task. dispatch has already made sure that app_ is set.
shell::CommandResult PageBridge::run_command(shell::Service& service,
                                             const shell::Invocation& invocation) noexcept {
  try {
    return service.invoke(*app_, invocation);
  } catch (const std::exception& e) {
    return make_error(std::string("command failed: ") + e.what());
  } catch (...) {
    trace::dropped("page_bridge: command");
    return make_error("command failed");
  }
}

void PageBridge::answer(const Reply& reply, const shell::CommandResult& result) {
  if (reply.respond) {
    if (!result) {
      // A failed command is still a completed request: the status is 200 and the outcome header
      // says "failure".
      reply.respond(make_response(200, false, "text/plain; charset=utf-8",
                                  text::utf8_lossy(result.error().message)));
    } else if (result->is_binary()) {
      // Bytes go out as they are, without JSON around them.
      const auto& bytes = result->get_binary();
      reply.respond(make_response(200, true, "application/octet-stream",
                                  std::string(bytes.begin(), bytes.end())));
    } else {
      reply.respond(make_response(200, true, "application/json", json::dump(*result)));
    }
    return;
  }
  // A failure text is dumped as a JSON string, so quotes in it cannot end the script's literal.
  // With callback 7 and error 8, the failure text no becomes runCallback(8, "no").
  const std::string expression =
      result ? json_expression(*result)
             : json::dump(json::Json(text::utf8_lossy(result.error().message)));
  // Only the document that asked hears the answer: a document that came after it never does.
  sink_.run_script_in_document(
      reply.webview, reply.document,
      run_callback_script(result ? reply.callback : reply.error, expression));
}

}  // namespace brevanto::bridge
