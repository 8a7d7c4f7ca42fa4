#include "src/shell/web_gate.h"

#include <array>
#include <utility>

#include "src/base/url/url.h"

namespace brevanto::shell {

namespace {

constexpr std::string_view kNotOurs = "the request does not come from the page's origin";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const std::string* find(const std::vector<HttpHeader>& headers, std::string_view name) {
  for (const auto& header : headers) {
    if (equals_ignoring_case(header.name, name)) return &header.value;
  }
  return nullptr;
}

SchemeResponse text_answer(int status, std::string_view text) {
  SchemeResponse answer;
  answer.status = status;
  answer.content_type = "text/plain; charset=utf-8";
  answer.body.assign(text.begin(), text.end());
  return answer;
}

// The CORS answer is the gate's alone: whatever a service put there goes, and only the page's
// own origin is named. Every other header of the answer is exposed to it.
void add_cors(SchemeResponse& answer, const std::string& origin) {
  std::erase_if(answer.headers, [](const HttpHeader& header) {
    return header.name.size() >= 15 &&
           equals_ignoring_case(std::string_view(header.name).substr(0, 15), "Access-Control-");
  });
  std::string exposed;
  for (const auto& header : answer.headers) {
    if (equals_ignoring_case(header.name, "Vary")) continue;
    if (!exposed.empty()) exposed += ", ";
    exposed += header.name;
  }
  answer.headers.push_back(HttpHeader{"Access-Control-Allow-Origin", origin});
  if (!exposed.empty())
    answer.headers.push_back(HttpHeader{"Access-Control-Expose-Headers", exposed});
  if (!find(answer.headers, "Vary")) answer.headers.push_back(HttpHeader{"Vary", "Origin"});
}

}  // namespace

std::string origin_of(const url::Url& address) {
  if (address.scheme() == kLocalScheme && address.has_host() && !address.hostname().empty()) {
    return std::string(kLocalScheme) + "://" + address.host();
  }
  return address.origin();
}

std::string origin_of(std::string_view address) {
  // The calls of one document ask for its origin over and over, several times a call: each
  // thread keeps its last answer, keyed by the exact address text.
  struct Last {
    std::string address;
    std::string origin;
    bool valid = false;
  };
  thread_local Last last;
  if (last.valid && last.address == address) return last.origin;
  const auto parsed = url::Url::parse(address);
  std::string origin = parsed ? origin_of(*parsed) : std::string("null");
  last.valid = false;
  last.address.assign(address);
  last.origin = origin;
  last.valid = true;
  return origin;
}

bool is_local_document(std::string_view document_url) {
  return origin_of(document_url) == kLocalOrigin;
}

std::string request_path_of(std::string_view address) {
  const auto parsed = url::Url::parse(address);
  if (!parsed || parsed->has_opaque_path() || parsed->path().empty()) return "/";
  return std::string(parsed->path());
}

WebGate::WebGate(LocalAssetServer assets, std::shared_ptr<PageTransport> transport)
    : assets_(std::move(assets)), transport_(std::move(transport)) {}

void WebGate::handle_request(LocalRequestHead head, const BodyReader& read_body, const Caller& top,
                             std::function<void(SchemeResponse)> respond) const {
  // The Origin header is the engine's, naming the document that made the request; it must be
  // the committed top-level document's. An opaque origin ("null") is nobody's.
  const std::string* origin_header = find(head.headers, "Origin");
  std::optional<std::string> origin;
  if (origin_header && *origin_header != "null" && *origin_header == origin_of(top.document_url)) {
    origin = *origin_header;
  }

  if (head.method == "GET" || head.method == "HEAD") {
    // The local page and its assets. A load without an Origin header is the local page itself
    // or its own subresources; a foreign origin gets the bytes but no CORS answer to read them.
    auto asset = assets_ ? assets_(head.path) : std::nullopt;
    if (!asset) {
      respond(text_answer(404, "not found"));
      return;
    }
    SchemeResponse answer;
    answer.content_type = asset->content_type;
    answer.body = std::move(asset->body);
    if (origin) add_cors(answer, *origin);
    respond(std::move(answer));
    return;
  }

  if (!transport_) {
    respond(text_answer(404, "not found"));
    return;
  }
  if (!origin) {
    // Frames of other origins and documents that are no longer (or not yet) the committed one:
    // no answer they can read, and nothing reaches the bridge.
    respond(text_answer(403, kNotOurs));
    return;
  }

  if (head.method == "OPTIONS") {
    SchemeResponse answer;
    answer.status = 204;
    answer.headers.push_back(HttpHeader{"Access-Control-Allow-Methods", "POST"});
    if (const std::string* asked = find(head.headers, "Access-Control-Request-Headers")) {
      answer.headers.push_back(HttpHeader{"Access-Control-Allow-Headers", *asked});
    }
    std::vector<HttpHeader> preflight = std::move(answer.headers);
    add_cors(answer, *origin);
    // add_cors drops every Access-Control- header it did not write; the preflight's own go back.
    for (auto& header : preflight) answer.headers.push_back(std::move(header));
    respond(std::move(answer));
    return;
  }

  SchemeRequest call;
  call.method = std::move(head.method);
  call.path = std::move(head.path);
  call.headers = std::move(head.headers);
  call.caller = top;
  call.caller.local = is_local_document(top.document_url);
  // A call refused whatever it carries (a wrong key, a caller the grant refuses) is answered
  // before a byte of its body is read.
  if (auto refusal = transport_->refusal_before_reading(call)) {
    add_cors(*refusal, *origin);
    respond(std::move(*refusal));
    return;
  }

  // The body, read no further than the limit. (The buffer is not cleared first: only what the
  // reader wrote into it is used.)
  std::string body;
  if (read_body) {
    std::array<std::uint8_t, 16384> buffer;
    for (;;) {
      const auto read = read_body(buffer);
      if (!read) {
        SchemeResponse answer = text_answer(400, "the request body could not be read");
        add_cors(answer, *origin);
        respond(std::move(answer));
        return;
      }
      if (*read == 0) break;
      if (*read > buffer.size() || body.size() + *read > kMaxRequestBodyBytes) {
        SchemeResponse answer = text_answer(413, "the request body is too large");
        add_cors(answer, *origin);
        respond(std::move(answer));
        return;
      }
      body.append(reinterpret_cast<const char*>(buffer.data()), *read);
    }
  }

  call.body = std::move(body);
  transport_->handle_request(
      std::move(call), [respond = std::move(respond), origin = *origin](SchemeResponse answer) {
        add_cors(answer, origin);
        respond(std::move(answer));
      });
}

void WebGate::handle_message(std::string text, const Caller& window,
                             const SenderFacts& sender) const {
  // A frame is never heard, whatever it carries: its message is not even parsed.
  if (sender.frame != FrameKind::TopLevel || !transport_) return;
  if (text.size() > kMaxMessageBytes) return;
  // Only the committed document speaks: not the page before it, not a document made in its
  // frame without a commit, not a load in progress.
  if (window.document_url.empty() || sender.document_url != window.document_url) return;
  if (sender.sender_token &&
      (sender.committed_token.empty() || *sender.sender_token != sender.committed_token)) {
    return;
  }
  Caller caller = window;
  caller.local = is_local_document(caller.document_url);
  if (!transport_->hears(caller)) return;
  transport_->handle_message(std::move(text), caller);
}

}  // namespace brevanto::shell
