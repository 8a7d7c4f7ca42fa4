// The GTK shell's web-process extension, loaded by WebKit into every web process of the shell's
// web context. The UI process cannot tell a top-level document from a frame, and cannot stop
// a navigation's request once the engine has decided to send it; the web process can do both:
//
//  - Documents: each new document of the top-level frame gets a token of its own when its
//    window object is made (before any script of the document runs), reported to the UI
//    process with the frame's address; the UI process knows which of them it committed.
//  - Messages: a native post function is placed in the page world of top-level documents only,
//    at that same moment. The bridge's page script takes it at document start and deletes the
//    global. Each message goes to the UI process with its document's token and address, so that
//    no document can speak for another (nor for a load in progress). Frames never get the
//    function, and WebKit's own script-message handlers, which every frame can reach, are not
//    used.
//  - Navigations: `send-request` sees every request before it leaves, each hop of a redirect
//    included. A request for the top-level document (see is_top_level_document_request) whose
//    address the navigation rules refuse is reported and turned into a request for the shell's
//    own scheme, which fails it at once, so that nothing, not even the request, reaches the
//    refused site and the page stays as it was; the UI process decides whether the address
//    goes to the user's browser. A frame's own navigations are left alone.
//
// Built without sanitizers: the web process is not.
#include <webkit2/webkit-web-extension.h>

#include <sys/random.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>

#include "src/base/url/url.h"
#include "src/navigation/navigation_policy.h"
#include "src/shell/gtk/web_extension_protocol.h"

namespace {

using brevanto::shell::gtk::kBridgeMessage;
using brevanto::shell::gtk::kBridgeMessageType;
using brevanto::shell::gtk::kDocumentCreated;
using brevanto::shell::gtk::kDocumentCreatedType;
using brevanto::shell::gtk::kInitialisationType;
using brevanto::shell::gtk::kNativePostGlobal;
using brevanto::shell::gtk::kRefusedNavigation;
using brevanto::shell::gtk::kRefusedNavigationTarget;
using brevanto::shell::gtk::kRefusedNavigationType;

struct Rules {
  bool judge = false;
  std::string application_host;
  std::string local_scheme;
};

Rules& rules() {
  static Rules instance;
  return instance;
}

WebKitWebExtension* g_extension = nullptr;

// An address without its scheme when that is http or https: a request may be upgraded from one
// to the other on its way (and the navigation rules judge both alike).
std::string_view without_web_scheme(std::string_view address) {
  for (const std::string_view scheme : {"http:", "https:"}) {
    if (address.starts_with(scheme)) return address.substr(scheme.size());
  }
  return address;
}

bool same_target(const char* a, const char* b) {
  return a && b && without_web_scheme(a) == without_web_scheme(b);
}

// Whether a request is the top-level frame's document (or one hop of its redirects). The engine
// adds `Sec-Fetch-Dest` only to requests for potentially trustworthy addresses (https, loopback):
// when present, it is the answer ("document" for the top-level frame, "iframe" for a frame).
// Without it, the web process knows the address the top-level frame is loading: the page's
// address (webkit_web_page_get_uri) moves to a navigation's target when the navigation starts,
// before its request is sent, and to each redirect's target as the redirect is followed. A request
// for that address, or redirected from it, is the top-level document's. (A frame's or a script's
// request for the very same address gets the same verdict from the rules, which look at the address
// alone; only a refusal is ever acted on.)
bool is_top_level_document_request(WebKitWebPage* page, WebKitURIRequest* request,
                                   WebKitURIResponse* redirected_from) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  if (destination) return std::strcmp(destination, "document") == 0;
  const char* target = webkit_uri_request_get_uri(request);
  const char* from = redirected_from ? webkit_uri_response_get_uri(redirected_from) : nullptr;
  const char* loading = webkit_web_page_get_uri(page);
  return same_target(target, loading) || same_target(from, loading);
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request,
                         WebKitURIResponse* redirected_from, gpointer) noexcept {
  try {
    const Rules& r = rules();
    if (!r.judge) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    const auto parsed = brevanto::url::Url::parse(uri);
    if (!parsed) return FALSE;  // an address that does not parse is let through, as elsewhere
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return FALSE;
    if (!is_top_level_document_request(page, request, redirected_from)) return FALSE;
    if (brevanto::navigation::judge(*parsed, r.application_host, r.local_scheme) ==
        brevanto::navigation::Decision::Allow) {
      return FALSE;
    }
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(kRefusedNavigation,
                                g_variant_new(kRefusedNavigationType, parsed->href().c_str())),
        nullptr, nullptr, nullptr);
    webkit_uri_request_set_uri(request, kRefusedNavigationTarget);
    return FALSE;
  } catch (...) {
    return TRUE;  // a request that cannot be judged does not leave
  }
}

// Whom a native post function speaks for: one document of one top-level frame, by the token
// drawn for it and the frame's address, both taken when its window object is made. The frame's
// address may already name a load in progress (or stay the old page's under a document that
// replaced it): the UI process therefore goes by the token.
struct Sender {
  guint64 page_id;
  std::string token;
  std::string document;
};

void release_sender(gpointer data) noexcept { delete static_cast<Sender*>(data); }

// 128 bits from the kernel's random source, as hex; empty when it cannot be read.
std::string draw_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got <= 0) return {};
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

// The native post function of one top-level document's window.
void post_message(const char* text, gpointer data) noexcept {
  const auto* sender = static_cast<const Sender*>(data);
  if (!text || !g_extension) return;
  if (std::strlen(text) > brevanto::shell::gtk::kMaxBridgeMessageBytes) return;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, sender->page_id);
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kBridgeMessage,
                              g_variant_new(kBridgeMessageType, text, sender->token.c_str(),
                                            sender->document.c_str(), TRUE)),
      nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  try {
    if (!webkit_frame_is_main_frame(frame)) return;
    std::string token = draw_token();
    if (token.empty()) return;  // a document without a token has no post function
    const char* document = webkit_frame_get_uri(frame);
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new(kDocumentCreated, g_variant_new(kDocumentCreatedType, token.c_str(),
                                                                document ? document : "")),
        nullptr, nullptr, nullptr);
    JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
    if (!context) return;
    auto* sender =
        new Sender{webkit_web_page_get_id(page), std::move(token), document ? document : ""};
    JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(post_message), sender,
                                                release_sender, G_TYPE_NONE, 1, G_TYPE_STRING);
    JSCValue* global = jsc_context_get_global_object(context);
    // Configurable and hidden, so that the page script can take it and delete it.
    jsc_value_object_define_property_data(global, kNativePostGlobal,
                                          JSC_VALUE_PROPERTY_CONFIGURABLE, function);
    g_object_unref(global);
    g_object_unref(function);
    g_object_unref(context);
  } catch (...) {
    // No token, no post function: the document has the primary path alone.
  }
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) noexcept {
  g_signal_connect(page, "send-request", G_CALLBACK(on_send_request), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  g_extension = extension;
  if (data &&
      g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE(kInitialisationType))) {
    gboolean judge = FALSE;
    const gchar* host = nullptr;
    const gchar* scheme = nullptr;
    g_variant_get(const_cast<GVariant*>(data), "(b&s&s)", &judge, &host, &scheme);
    rules() = Rules{judge != FALSE, host ? host : "", scheme ? scheme : ""};
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), nullptr);
}
