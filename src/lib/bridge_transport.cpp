/*
 * Carries calls between the window shell and the bridge, converting each side's request, caller
 * and response types into the other's. Requests and messages go in through bridge_; answers come
 * back through a respond callback, and scripts for a page go out through the shell. attach joins
 * the two sides, and until it has stored the shell pointer, scripts are dropped without an error.
 */
#include "src/lib/bridge_transport.h"

#include <utility>

#include "manifest/app_manifest.h"

namespace brevanto::lib {

namespace {

bridge::CallerFacts facts_of(const shell::Caller& caller) {
  return bridge::CallerFacts{caller.window_label, caller.webview_label, caller.document_url,
                             caller.document};
}

// Taken by value so that the strings can be moved out; only the body is copied, byte by byte.
shell::SchemeResponse to_scheme_response(bridge::Response answer) {
  shell::SchemeResponse out;
  out.status = answer.status;
  out.content_type = std::move(answer.content_type);
  out.headers.reserve(answer.headers.size());
  for (auto& header : answer.headers) {
    out.headers.push_back(shell::HttpHeader{std::move(header.name), std::move(header.value)});
  }
  out.body.assign(answer.body.begin(), answer.body.end());
  return out;
}

}  // namespace

BridgeTransport::BridgeTransport(bridge::InvokeKey key, std::string shell_version)
    : shell_version_(std::move(shell_version)), bridge_(std::move(key), *this) {}

// The bridge waits for running commands before the sink it answers through goes away.
BridgeTransport::~BridgeTransport() = default;

Result<void> BridgeTransport::register_service(std::shared_ptr<shell::Service> service) {
  return bridge_.register_service(std::move(service));
}

Result<void> BridgeTransport::attach(shell::WindowShell& shell) {
  const manifest::AppManifest& manifest = shell.manifest();
  // The built-in groups are registered first because the grant check below is built from the
  // bridge's services. A failure returns here, before the shell is stored, so the transport stays
  // unattached.
  if (auto groups =
          bridge_.register_builtin_groups(bridge::builtin_config_from(manifest, shell_version_));
      !groups) {
    return groups;
  }
  // Owned by this object, since the bridge is handed only a dereferenced pointer to it.
  check_ = std::make_unique<bridge::GrantCheck>(manifest.grant, bridge_.services());
  // Stored before the bridge is attached, so that a script the bridge sends from then on finds a
  // shell.
  shell_.store(&shell);
  bridge_.attach(shell, *check_);
  return {};
}

std::vector<std::string> BridgeTransport::page_scripts() const { return bridge_.page_scripts(); }

std::string BridgeTransport::message_handler_name() const {
  return std::string(bridge::kMessageHandlerName);
}

void BridgeTransport::handle_request(shell::SchemeRequest request,
                                     std::function<void(shell::SchemeResponse)> respond) {
  bridge::Request call;
  call.method = std::move(request.method);
  call.path = std::move(request.path);
  call.headers.reserve(request.headers.size());
  for (auto& header : request.headers) {
    call.headers.push_back(bridge::Header{std::move(header.name), std::move(header.value)});
  }
  call.body = std::move(request.body);
  // The method, path, headers and body have been moved out of the request by now, but its caller
  // is untouched and can still be read. The callback owns respond, so answering does not depend on
  // this call's locals.
  bridge_.handle_request(std::move(call), facts_of(request.caller),
                         [respond = std::move(respond)](bridge::Response answer) {
                           respond(to_scheme_response(std::move(answer)));
                         });
}

std::optional<shell::SchemeResponse> BridgeTransport::refusal_before_reading(
    const shell::SchemeRequest& request) const {
  // Copies rather than moves, because the request is const and stays whole for its owner. The body
  // is left empty: the decision rests on method, path, headers and caller alone.
  bridge::Request head;
  head.method = request.method;
  head.path = request.path;
  head.headers.reserve(request.headers.size());
  for (const auto& header : request.headers) {
    head.headers.push_back(bridge::Header{header.name, header.value});
  }
  auto refusal = bridge_.refusal_before_body(head, facts_of(request.caller));
  // No value means the bridge has no objection at this stage, not that the request has been
  // answered.
  if (!refusal) return std::nullopt;
  return to_scheme_response(std::move(*refusal));
}

bool BridgeTransport::hears(const shell::Caller& caller) const {
  return bridge_.hears(facts_of(caller));
}

void BridgeTransport::handle_message(std::string message, const shell::Caller& caller) {
  bridge_.handle_message(message, facts_of(caller));
}

void BridgeTransport::document_started(const std::string& webview_label) {
  bridge_.document_started(webview_label);
}

void BridgeTransport::run_script_in_document(std::string_view webview_label, std::uint64_t document,
                                             std::string script) {
  // Loaded once, so the null test and the call use the same pointer even if attach stores it
  // meanwhile.
  if (auto* shell = shell_.load()) {
    shell->run_script_in_document(webview_label, document, std::move(script));
  }
}

void BridgeTransport::run_script(std::string_view webview_label, std::string script) {
  // Before the application exists there is no page to run script in.
  if (auto* shell = shell_.load()) shell->run_script(webview_label, std::move(script));
}

}  // namespace brevanto::lib
