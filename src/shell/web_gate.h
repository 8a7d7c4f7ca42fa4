// The one gate between web content and native code. Everything a page can send reaches the
// program through here: requests on the shell's local scheme (the local page's assets and the
// page bridge's primary path) and messages on the bridge's secondary path. A platform shell only
// carries bytes and facts that its engine vouches for (the address of the sending frame's
// committed document, whether that frame is the top-level one, the request's Origin header);
// every decision about them is taken here, alike on every platform:
//
//  - Messages from any frame but the top-level one are dropped before anything else is read.
//  - The caller of a message is the web view's committed top-level document, never the address
//    of a load in progress: a message whose sender is another document (an older one, or one
//    made in the frame without a commit) is dropped unread. Where the engine gives documents a
//    token of their own, the sender's token must be the committed document's.
//  - A request is answered for the origin of the web view's committed top-level document and
//    for nobody else: a request from another origin is refused before its body is read, and
//    only that origin is ever named in the CORS answer headers, which the gate alone writes.
//  - A caller to whom the capability grant gives nothing is refused before its request body or
//    its message is read or parsed.
//  - A request body is read through the shell's reader and refused with 413 as soon as it
//    passes kMaxRequestBodyBytes, before the rest is read; a message longer than
//    kMaxMessageBytes is dropped unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/window_shell.h"

namespace brevanto::shell {

// The origin of an address as the URL parser serialises it ("scheme://host[:port]", "null" for
// an opaque origin). The shell's local scheme is registered with both engines as a standard
// scheme with an authority, so its addresses have a tuple origin as http(s) ones do.
[[nodiscard]] std::string origin_of(std::string_view address);
[[nodiscard]] std::string origin_of(const url::Url& address);

// Whether a committed document is the shell's own local page.
[[nodiscard]] bool is_local_document(std::string_view document_url);

// The largest request body, and the longest message, carried to the bridge.
inline constexpr std::size_t kMaxRequestBodyBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxMessageBytes = kMaxRequestBodyBytes;

enum class FrameKind { TopLevel, Nested };

// What the engine says about the sender of a message.
struct SenderFacts {
  std::string document_url;  // the address of the sending document
  FrameKind frame = FrameKind::Nested;
  // Where the engine gives each top-level document a token of its own (GTK: drawn in the web
  // process when the document's window is made): the sending document's, and the web view's
  // committed document's (empty while none is known). Without tokens, the engine vouches that
  // the sender is the top-level document it names (WebView2's WebMessageReceived).
  std::optional<std::string> sender_token = std::nullopt;
  std::string committed_token = {};
};

// A request on the local scheme before its body is read.
struct LocalRequestHead {
  std::string method;
  std::string path;  // as the engine gives it, percent-encoded, without query and fragment
  std::vector<HttpHeader> headers;
};

// Reads the next part of a request body into `buffer`: the bytes read, 0 at the end, or
// nothing when the body cannot be read.
using BodyReader = std::function<std::optional<std::size_t>(std::span<std::uint8_t> buffer)>;

class WebGate {
 public:
  // `assets` may be empty (every GET is answered 404); `transport` may be null (every bridge
  // request is answered 404 and every message dropped).
  WebGate(LocalAssetServer assets, std::shared_ptr<PageTransport> transport);

  // A request on the local scheme from a page of the web view whose committed top-level
  // document `top` describes. `read_body` is called only for a request the gate admits; it is
  // not kept beyond this call. `respond` is called exactly once, possibly later and on another
  // thread (the shell marshals it to its main thread).
  void handle_request(LocalRequestHead head, const BodyReader& read_body, const Caller& top,
                      std::function<void(SchemeResponse)> respond) const;

  // A message on the secondary path. `window` names the web view and its window (its document
  // fields are not used); `sender` is what the engine says about the sending frame.
  void handle_message(std::string text, const Caller& window, const SenderFacts& sender) const;

 private:
  LocalAssetServer assets_;
  std::shared_ptr<PageTransport> transport_;
};

// The path of "scheme://authority/path?query#fragment", still percent-encoded; "/" when empty.
[[nodiscard]] std::string request_path_of(std::string_view address);

}  // namespace brevanto::shell
