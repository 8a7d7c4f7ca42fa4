#include "src/shell/gtk/gtk_shell.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <exception>

#include "manifest/app_manifest.h"
#include "src/shell/gtk/gtk_window.h"
#include "src/shell/local_origin.h"

namespace brevanto::shell::gtk {

namespace {

std::string gerror_text(const GError* error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
}

std::string header_or_empty(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return {};
  const char* value = soup_message_headers_get_one(headers, name);
  return value ? value : "";
}

// Owns one GBytes reference.
struct BytesOwner {
  GBytes* bytes;
  explicit BytesOwner(GBytes* b) : bytes(b) {}
  BytesOwner(const BytesOwner&) = delete;
  BytesOwner& operator=(const BytesOwner&) = delete;
  ~BytesOwner() {
    if (bytes) g_bytes_unref(bytes);
  }
};

// The largest request body carried to the bridge; a larger one is refused unread.
constexpr std::size_t kMaxBodyBytes = 32 * 1024 * 1024;

// The request's body, or nothing when it exceeds kMaxBodyBytes.
std::optional<std::vector<std::uint8_t>> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  const auto stream =
      GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return body;
  std::uint8_t buffer[16384];
  for (;;) {
    const gssize read = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (read <= 0) break;
    if (body.size() + static_cast<std::size_t>(read) > kMaxBodyBytes) return std::nullopt;
    body.insert(body.end(), buffer, buffer + read);
  }
  return body;
}

// Answers a scheme request with a body, a status and headers. Main thread.
void finish(WebKitURISchemeRequest* request, const SchemeResponse& answer) {
  const BytesOwner bytes(g_bytes_new(answer.body.data(), answer.body.size()));
  const auto stream =
      GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.bytes));
  const auto response = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(answer.body.size())));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(answer.status), nullptr);
  if (!answer.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), answer.content_type.c_str());
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& header : answer.headers) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

SchemeResponse text_answer(int status, std::string_view text) {
  SchemeResponse answer;
  answer.status = status;
  answer.content_type = "text/plain";
  answer.body.assign(text.begin(), text.end());
  return answer;
}

}  // namespace

GtkShell::GtkShell(ShellConfig config) : ShellCore(std::move(config)) {}

GtkShell::~GtkShell() {
  for (const guint id : sources_) g_source_remove(id);
  if (loop_) g_main_loop_unref(loop_);
  release_windows();
}

Result<void> GtkShell::start() {
  if (auto prepared = prepare_web_context(); !prepared) return prepared;
  return start_services();
}

Result<void> GtkShell::prepare_web_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (config_.browsing_data_folder.empty()) {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
  } else {
    const std::string cache = config_.browsing_data_folder + "/cache";
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", config_.browsing_data_folder.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr));
  }
  // Strict TLS: a certificate error fails the load (demo builds trust one certificate below).
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context_) return make_error("unable to create the web context");

  if (config_.trusted_certificate) {
    GErrorOwner error;
    const auto certificate = GObjectPtr<GTlsCertificate>::adopt(g_tls_certificate_new_from_file(
        config_.trusted_certificate->pem_file.c_str(), error.out()));
    if (!certificate) {
      return make_error("unable to read the trusted certificate " +
                        config_.trusted_certificate->pem_file + ": " +
                        gerror_text(error.error, "unknown error"));
    }
    for (const auto& host : config_.trusted_certificate->hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context_.get(), certificate.get(),
                                                        host.c_str());
    }
  }

  const std::string scheme(kLocalScheme);
  webkit_web_context_register_uri_scheme(
      context_.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) noexcept {
        static_cast<GtkShell*>(self)->handle_scheme_request(request);
      },
      this, nullptr);
  // A secure scheme, so that the remote https page may reach it without mixed-content blocking.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context_.get()), scheme.c_str());
  return {};
}

void GtkShell::handle_scheme_request(WebKitURISchemeRequest* request) noexcept {
  try {
    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    const std::string method = method_text ? method_text : "GET";
    const char* path_text = webkit_uri_scheme_request_get_path(request);
    const std::string path = path_text ? path_text : "/";
    const auto window = window_for(webkit_uri_scheme_request_get_web_view(request));

    if (method == "GET" || method == "HEAD") {
      // The local page and its assets; the page's own origin may read them across origins.
      auto asset = config_.assets ? config_.assets(path) : std::nullopt;
      if (!asset) {
        finish(request, text_answer(404, "not found"));
        return;
      }
      SchemeResponse answer;
      answer.content_type = asset->content_type;
      answer.body = std::move(asset->body);
      if (window) {
        const auto origin =
            header_or_empty(webkit_uri_scheme_request_get_http_headers(request), "Origin");
        if (auto allow = allowed_origin(origin, window->caller().document_url)) {
          answer.headers.push_back(HttpHeader{"Access-Control-Allow-Origin", *allow});
        }
      }
      finish(request, answer);
      return;
    }

    if (!config_.transport || !window) {
      finish(request, text_answer(404, "not found"));
      return;
    }
    SoupMessageHeaders* soup_headers = webkit_uri_scheme_request_get_http_headers(request);
    Caller caller = window->caller();
    // Only the document shown in the window may read answers; a framed page of another origin
    // gets neither an answer it can read nor a call that reaches the bridge.
    const std::string origin = header_or_empty(soup_headers, "Origin");
    std::optional<std::string> allow_origin;
    if (!origin.empty()) {
      allow_origin = allowed_origin(origin, caller.document_url);
      if (!allow_origin && !(caller.local && origin == kLocalOrigin)) {
        finish(request, text_answer(403, "the request does not come from the page's origin"));
        return;
      }
    }

    SchemeRequest call;
    call.method = method;
    call.path = path;
    call.caller = std::move(caller);
    if (soup_headers) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, soup_headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        call.headers.push_back(HttpHeader{name, value});
      }
    }
    auto body = read_body(request);
    if (!body) {
      finish(request, text_answer(413, "the request body is too large"));
      return;
    }
    call.body = std::move(*body);

    auto held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(
        GObjectPtr<WebKitURISchemeRequest>::retain(request));
    auto respond = [this, held, allow_origin](SchemeResponse answer) {
      // The CORS answer is the shell's: for the page's own origin, nobody else.
      std::erase_if(answer.headers, [](const HttpHeader& header) {
        return g_ascii_strncasecmp(header.name.c_str(), "Access-Control-", 15) == 0;
      });
      if (allow_origin) {
        std::string exposed;
        for (const auto& header : answer.headers) {
          if (!exposed.empty()) exposed += ", ";
          exposed += header.name;
        }
        answer.headers.push_back(HttpHeader{"Access-Control-Allow-Origin", *allow_origin});
        if (!exposed.empty())
          answer.headers.push_back(HttpHeader{"Access-Control-Expose-Headers", exposed});
      }
      auto deliver = [held, answer = std::move(answer)]() {
        if (held->get()) finish(held->get(), answer);
        held->reset();
      };
      if (queue_.on_main_thread()) {
        deliver();
      } else {
        queue_.post(std::move(deliver));
      }
    };
    config_.transport->handle_request(std::move(call), std::move(respond));
  } catch (...) {
    // Nothing crosses into WebKit; the request is answered with a failure if it still can be.
    try {
      finish(request, text_answer(500, "internal error"));
    } catch (...) {
    }
  }
}

std::shared_ptr<GtkShellWindow> GtkShell::window_for(WebKitWebView* view) const {
  for (const auto& w : windows()) {
    auto gtk_window = std::static_pointer_cast<GtkShellWindow>(w);
    if (gtk_window->web_view() == view) return gtk_window;
  }
  return nullptr;
}

Result<std::shared_ptr<Window>> GtkShell::build_window(WindowSpec spec) {
  auto created = std::make_shared<GtkShellWindow>(*this, std::move(spec));
  if (auto built = created->build(); !built) return std::move(built).error();
  return std::shared_ptr<Window>(std::move(created));
}

void GtkShell::show_and_load(Window& window) {
  static_cast<GtkShellWindow&>(window).show_and_load();
}

void GtkShell::run_script_in(Window& window, std::string script) {
  static_cast<GtkShellWindow&>(window).run_script(std::move(script));
}

void GtkShell::close_at_exit(Window& window) noexcept {
  static_cast<GtkShellWindow&>(window).close_at_exit();
}

void GtkShell::request_exit() noexcept {
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

int GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  // The session ending (logout, shutdown, a terminal closing, Ctrl+C) takes the normal exit path.
  for (const int signal_number : {SIGTERM, SIGHUP, SIGINT}) {
    sources_.push_back(g_unix_signal_add(
        signal_number,
        [](gpointer self) noexcept -> gboolean {
          static_cast<GtkShell*>(self)->request_exit();
          return G_SOURCE_CONTINUE;
        },
        this));
  }
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) noexcept -> gboolean {
        static_cast<GtkShell*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  g_main_loop_run(loop_);
  exit_path();
  return 0;
}

Result<std::shared_ptr<WindowShell>> build_shell(ShellConfig config) {
  // The desktop knows the program by its identifier: the desktop entry, the installed icons,
  // the Wayland app id (the program name) and the X11 window class all carry it.
  if (config.manifest) {
    g_set_prgname(config.manifest->identity.identifier.c_str());
    g_set_application_name(config.manifest->identity.product_name.c_str());
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return make_error("unable to initialize GTK: cannot open the display");
  }
  // GTK would derive the class by capitalising the program name.
  if (config.manifest) gdk_set_program_class(config.manifest->identity.identifier.c_str());
  auto shell = std::make_shared<GtkShell>(std::move(config));
  if (auto started = shell->start(); !started) return std::move(started).error();
  return std::shared_ptr<WindowShell>(std::move(shell));
}

}  // namespace brevanto::shell::gtk

namespace brevanto::shell {

Result<std::shared_ptr<WindowShell>> build_shell(ShellConfig config) {
  return gtk::build_shell(std::move(config));
}

}  // namespace brevanto::shell
