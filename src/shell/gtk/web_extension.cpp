// The GTK shell's web-process extension, loaded by WebKit into every web process of the shell's
// web context. The UI process cannot tell a top-level document from a frame, and cannot stop
// a navigation's request once the engine has decided to send it; the web process can do both:
//
//  - Messages: a native post function is placed in the page world of top-level documents only,
//    at the moment their window object is made (before any script of the document runs). The
//    bridge's page script takes it at document start and deletes the global. Each message goes
//    to the UI process with the address of the sending frame's committed document, read here
//    at the time of the call, and the top-level flag. Frames never get the function, and WebKit's
//    own script-message handlers, which every frame can reach, are not used.
//  - Navigations: `send-request` sees every request before it leaves, each hop of a redirect
//    included. A request for a top-level document (Sec-Fetch-Dest "document"; a frame's is
//    "iframe") whose address the navigation rules refuse is reported and turned into a request
//    for the shell's own scheme, which fails it at once, so that nothing, not even the request,
//    reaches the refused site and the page stays as it was; the UI process hands the address to
//    the user's browser. A frame's own navigations are left alone.
//
// Built without sanitizers: the web process is not.
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <string>

#include "src/base/url/url.h"
#include "src/navigation/navigation_policy.h"
#include "src/shell/gtk/web_extension_protocol.h"

namespace {

using brevanto::shell::gtk::kBridgeMessage;
using brevanto::shell::gtk::kBridgeMessageType;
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

bool is_top_level_document_request(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* destination =
      headers ? soup_message_headers_get_one(headers, "Sec-Fetch-Dest") : nullptr;
  return destination && std::strcmp(destination, "document") == 0;
}

gboolean on_send_request(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                         gpointer) noexcept {
  try {
    const Rules& r = rules();
    if (!r.judge || !is_top_level_document_request(request)) return FALSE;
    const char* uri = webkit_uri_request_get_uri(request);
    if (!uri) return FALSE;
    const auto parsed = brevanto::url::Url::parse(uri);
    if (!parsed) return FALSE;  // an address that does not parse is let through, as elsewhere
    if (parsed->scheme() != "http" && parsed->scheme() != "https") return FALSE;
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

// Whom a native post function speaks for: the document of one top-level frame, whose address
// is taken when its window object is made. The frame's address moves to a load's address as soon
// as the load starts; the function stays with the document it was made for.
struct Sender {
  guint64 page_id;
  std::string document;
};

void release_sender(gpointer data) noexcept { delete static_cast<Sender*>(data); }

// The native post function of one top-level document's window.
void post_message(const char* text, gpointer data) noexcept {
  const auto* sender = static_cast<const Sender*>(data);
  if (!text || !g_extension) return;
  WebKitWebPage* page = webkit_web_extension_get_page(g_extension, sender->page_id);
  if (!page) return;
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(
          kBridgeMessage, g_variant_new(kBridgeMessageType, text, sender->document.c_str(), TRUE)),
      nullptr, nullptr, nullptr);
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer) noexcept {
  if (!webkit_frame_is_main_frame(frame)) return;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  if (!context) return;
  const char* document = webkit_frame_get_uri(frame);
  auto* sender = new Sender{webkit_web_page_get_id(page), document ? document : ""};
  JSCValue* function = jsc_value_new_function(context, nullptr, G_CALLBACK(post_message), sender,
                                              release_sender, G_TYPE_NONE, 1, G_TYPE_STRING);
  JSCValue* global = jsc_context_get_global_object(context);
  // Configurable and hidden, so that the page script can take it and delete it.
  jsc_value_object_define_property_data(global, kNativePostGlobal, JSC_VALUE_PROPERTY_CONFIGURABLE,
                                        function);
  g_object_unref(global);
  g_object_unref(function);
  g_object_unref(context);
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
