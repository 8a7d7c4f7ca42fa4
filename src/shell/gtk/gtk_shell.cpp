#include "src/shell/gtk/gtk_shell.h"

#include <libsoup/soup.h>
#include <unistd.h>

#include <cstdio>
#include <exception>

#include "manifest/app_manifest.h"
#include "src/base/trace.h"
#include "src/opener/launch_context_linux.h"
#include "src/shell/answer_handoff.h"
#include "src/shell/gtk/engine_settings.h"
#include "src/shell/gtk/gtk_window.h"
#include "src/shell/gtk/web_extension_protocol.h"

namespace brevanto::shell::gtk {

namespace {

std::string gerror_text(const GError* error, std::string_view fallback) {
  return error && error->message ? std::string(error->message) : std::string(fallback);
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

}  // namespace

GtkShell::GtkShell(ShellConfig config) : ShellCore(std::move(config)) {}

GtkShell::~GtkShell() {
  session_end_.reset();
  if (loop_) g_main_loop_unref(loop_);
  release_windows();
}

Result<void> GtkShell::start() {
  if (auto prepared = prepare_web_context(); !prepared) return prepared;
  // Programs the opener starts get a launch context on this display, stamped with the user's
  // last input (the click that asked for them), so that they may come forward.
  opener::set_launch_context_source([]() noexcept -> GAppLaunchContext* {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return nullptr;
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
    gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
    return G_APP_LAUNCH_CONTEXT(context);
  });
  return start_services();
}

Result<void> GtkShell::prepare_web_context() {
  GObjectPtr<WebKitWebsiteDataManager> data;
  if (config_.browsing_data_folder.empty()) {
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(nullptr));
  } else {
    const std::string cache = config_.cache_folder.empty() ? config_.browsing_data_folder + "/cache"
                                                           : config_.cache_folder;
    data = GObjectPtr<WebKitWebsiteDataManager>::adopt(
        webkit_website_data_manager_new("base-data-directory", config_.browsing_data_folder.c_str(),
                                        "base-cache-directory", cache.c_str(), nullptr));
    keep_browsing_data(data.get(), config_.browsing_data_folder);
  }
  // Strict TLS: a certificate error fails the load (demo builds trust one certificate below).
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  context_ = GObjectPtr<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(data.get()));
  if (!context_) return make_error("unable to create the web context");
  downloads_ = std::make_unique<Downloads>(
      context_.get(), config_.manifest ? config_.manifest->identity.product_name : "Brevanto");
  prepare_engine(context_.get(), config_.manifest ? config_.manifest->origins.app : "");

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

  auto extensions = web_extension_folder();
  if (!extensions) return std::move(extensions).error();
  extension_folder_ = std::move(extensions).value();
  g_signal_connect(context_.get(), "initialize-web-extensions",
                   G_CALLBACK(+[](WebKitWebContext* context, gpointer self) noexcept {
                     static_cast<GtkShell*>(self)->initialize_web_extensions(context);
                   }),
                   this);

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
    // A navigation the web process refused before it left: it fails here, and the page stays.
    if (const char* uri = webkit_uri_scheme_request_get_uri(request);
        uri && std::string_view(uri) == kRefusedNavigationTarget) {
      GError* error = g_error_new_literal(WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED,
                                          "the navigation was refused");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    LocalRequestHead head{method ? method : "GET", path ? path : "/", {}};
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter iter;
      soup_message_headers_iter_init(&iter, headers);
      const char* name = nullptr;
      const char* value = nullptr;
      while (soup_message_headers_iter_next(&iter, &name, &value)) {
        head.headers.push_back(HttpHeader{name, value});
      }
    }
    // A request from a web view the shell does not know has no committed document: the gate
    // answers it for nobody.
    const auto window = window_for(webkit_uri_scheme_request_get_web_view(request));
    const Caller top = window ? window->caller() : Caller{};

    // The body, read part by part as the gate asks for it.
    const auto stream =
        GObjectPtr<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request));
    const BodyReader read_body =
        [&stream](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
      if (!stream) return 0;
      const gssize read =
          g_input_stream_read(stream.get(), buffer.data(), buffer.size(), nullptr, nullptr);
      if (read < 0) return std::nullopt;
      return static_cast<std::size_t>(read);
    };

    auto held = std::make_shared<GObjectPtr<WebKitURISchemeRequest>>(
        GObjectPtr<WebKitURISchemeRequest>::retain(request));
    AnswerHandoff handoff(queue_, [held](SchemeResponse answer) {
      if (held->get()) finish(held->get(), answer);
      held->reset();
    });
    gate().handle_request(std::move(head), read_body, top, handoff.respond());
    handoff.await_briefly(pool_);
  } catch (...) {
    trace::dropped("gtk_shell: local-scheme request");
    // Nothing crosses into WebKit; the request is answered with a failure if it still can be.
    try {
      SchemeResponse failure;
      failure.status = 500;
      finish(request, failure);
    } catch (...) {
      trace::dropped("gtk_shell: local-scheme failure answer");
    }
  }
}

Result<std::string> GtkShell::web_extension_folder() {
  // The extension lives under the install prefix (or the build folder) above the executable.
  GErrorOwner error;
  g_autofree gchar* executable = g_file_read_link("/proc/self/exe", error.out());
  if (!executable) {
    return make_error("unable to find the executable: " + gerror_text(error.error, "unknown"));
  }
  g_autofree gchar* folder = g_path_get_dirname(executable);
  std::string at = folder;
  for (int up = 0; up < 6 && !at.empty(); ++up) {
    const std::string candidate = at + "/" BREVANTO_WEB_EXTENSION_DIR;
    const std::string file = candidate + "/" + kWebExtensionFile;
    if (g_file_test(file.c_str(), G_FILE_TEST_IS_REGULAR)) return candidate;
    if (at == "/") break;
    g_autofree gchar* parent = g_path_get_dirname(at.c_str());
    at = parent;
  }
  return make_error(std::string("the web-process extension ") + kWebExtensionFile +
                    " was not found under " + BREVANTO_WEB_EXTENSION_DIR +
                    " above the executable's folder " + folder);
}

void GtkShell::initialize_web_extensions(WebKitWebContext* context) noexcept {
  webkit_web_context_set_web_extensions_directory(context, extension_folder_.c_str());
  // Top-level navigations are judged before their request leaves by the same rules the
  // navigation policy applies, for the application host of the manifest.
  std::string host;
  if (config_.manifest) {
    if (auto origin = url::Url::parse(config_.manifest->origins.app)) host = origin->hostname();
  }
  const std::string scheme(kLocalScheme);
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new(kInitialisationType, host.empty() ? FALSE : TRUE, host.c_str(),
                             scheme.c_str()));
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

void GtkShell::start_loading(Window& window) {
  static_cast<GtkShellWindow&>(window).start_loading();
}

void GtkShell::run_script_in(Window& window, std::string script) {
  static_cast<GtkShellWindow&>(window).run_script(std::move(script));
}

std::uint64_t GtkShell::committed_document(const Window& window) const {
  return static_cast<const GtkShellWindow&>(window).committed_document();
}

void GtkShell::close_at_exit(Window& window) noexcept {
  static_cast<GtkShellWindow&>(window).close_at_exit();
}

void GtkShell::request_exit() noexcept {
  if (loop_ && g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

int GtkShell::run() {
  loop_ = g_main_loop_new(nullptr, FALSE);
  // The session ending (a signal, the session manager, a shutdown, the display going away)
  // takes the normal exit path.
  const std::string app_id =
      config_.manifest ? config_.manifest->identity.identifier : std::string();
  session_end_ = std::make_unique<SessionEnd>(
      app_id.empty() ? std::string("brevanto") : app_id,
      SessionEnd::Hooks{[this] { request_exit(); }, [this] { lose_display(); }});
  session_end_->start();
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer self) noexcept -> gboolean {
        static_cast<GtkShell*>(self)->run_setup();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);

  g_main_loop_run(loop_);
  exit_path();
  session_end_->finish();
  return 0;
}

void GtkShell::lose_display() noexcept {
  // Nothing may touch the display again: the windows answer from what they last saw, which is
  // what the exit hooks save.
  for (const auto& w : windows()) static_cast<GtkShellWindow&>(*w).display_lost();
  exit_path();
  if (session_end_) session_end_->finish();
  _exit(0);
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
