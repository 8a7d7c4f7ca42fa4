#include "src/shell/gtk/gtk_window.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <utility>

#include "src/base/trace.h"
#include "src/shell/gtk/frame_extents.h"
#include "src/shell/gtk/gtk_shell.h"
#include "src/shell/gtk/load_failure.h"
#include "src/shell/gtk/process_recovery.h"
#include "src/shell/gtk/spelling.h"
#include "src/shell/gtk/web_extension_protocol.h"
#include "src/shell/gtk/zoom.h"

namespace brevanto::shell::gtk {

static_assert(kMaxBridgeMessageBytes == kMaxMessageBytes,
              "the web process sends no message the gate would drop for its length");

namespace {

Error window_gone() { return make_error("the window has been destroyed"); }
Error display_gone() { return make_error("the display connection is gone"); }

// The events of one change of geometry arrive within this time of each other.
constexpr guint kGeometryQuietMs = 100;
// A window system that never reports the wanted geometry (it kept the window on screen, say)
// lets the window settle after this long from being mapped. Until then its services still tell
// the answers to what they asked from the user's own moves (see Window::when_settled).
constexpr guint kSettleDeadlineMs = 3000;

void remove_source(guint& id) noexcept {
  if (id != 0) g_source_remove(id);
  id = 0;
}

std::string scheme_of(std::string_view uri) {
  const auto colon = uri.find(':');
  if (colon == std::string_view::npos) return {};
  std::string scheme(uri.substr(0, colon));
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) {
    return static_cast<char>(g_ascii_tolower(static_cast<gchar>(c)));
  });
  return scheme;
}

bool is_http(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

Monitor monitor_record(GdkMonitor* monitor) {
  GdkRectangle geometry{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const auto rect = [scale](const GdkRectangle& r) {
    return Rect{{r.x * scale, r.y * scale},
                {static_cast<std::uint32_t>(std::max(0, r.width * scale)),
                 static_cast<std::uint32_t>(std::max(0, r.height * scale))}};
  };
  const char* model = gdk_monitor_get_model(monitor);
  return Monitor{model ? model : "", rect(geometry), rect(work), static_cast<double>(scale)};
}

GdkMonitor* primary_gdk_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) {
    monitor = gdk_display_get_monitor(display, 0);
  }
  return monitor;
}

GObjectPtr<GdkPixbuf> icon_pixbuf(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  // The pixbuf copies nothing: it keeps the bytes, which own a copy of the pixels.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = GObjectPtr<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  return pixbuf;
}

// The installed sizes of the program's icon (those of its hicolor folders), each as the theme
// has it; none when the theme does not know the name.
GList* theme_icons(const char* name) {
  GtkIconTheme* theme = gtk_icon_theme_get_default();
  if (!name || !theme || !gtk_icon_theme_has_icon(theme, name)) return nullptr;
  GList* icons = nullptr;
  for (const int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
    GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, name, size, GTK_ICON_LOOKUP_NO_SVG);
    if (!info) continue;
    // Only an image of exactly this size: the theme would otherwise scale a neighbour.
    if (gtk_icon_info_get_base_size(info) == size) {
      if (GdkPixbuf* pixbuf = gtk_icon_info_load_icon(info, nullptr)) {
        icons = g_list_append(icons, pixbuf);
      }
    }
    g_object_unref(info);
  }
  return icons;
}

}  // namespace

GtkShellWindow::GtkShellWindow(GtkShell& shell, WindowSpec spec)
    : shell_(shell), spec_(std::move(spec)) {}

GtkShellWindow::~GtkShellWindow() {
  remove_source(geometry_flush_);
  stop_settling();
  if (window_ && !destroyed_) {
    g_signal_handlers_disconnect_by_data(window_.get(), this);
    gtk_widget_destroy(GTK_WIDGET(window_.get()));
  }
  if (web_view_) g_signal_handlers_disconnect_by_data(web_view_.get(), this);
  if (content_) g_signal_handlers_disconnect_by_data(content_.get(), this);
}

Result<void> GtkShellWindow::build() {
  const ShellConfig& config = shell_.config();

  content_ = GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  std::vector<std::string> scripts;
  if (config.transport) {
    scripts = config.transport->page_scripts();
  } else {
    for (const auto& service : config.services) scripts.push_back(service->page_script());
  }
  for (const auto& source : scripts) {
    if (source.empty()) continue;
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_.get(), script);
    webkit_user_script_unref(script);
  }
  web_view_ = GObjectPtr<WebKitWebView>::retain(
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell_.web_context(),
                                   "user-content-manager", content_.get(), nullptr)));
  if (!web_view_) return make_error("unable to create the web view");
  // A page restored from the back-forward cache would come back without being made anew, so
  // without reporting a token: every top-level document is made fresh.
  webkit_settings_set_enable_page_cache(webkit_web_view_get_settings(web_view_.get()), FALSE);
  g_signal_connect(web_view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(web_view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(web_view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(web_view_.get(), "load-changed", G_CALLBACK(on_load_changed), this);
  enable_spelling_at_first_input(web_view_.get(), shell_.web_context());
  load_failure_ = std::make_unique<LoadFailure>(web_view_.get());
  // A web process that ends takes its document with it: what the document held is released,
  // and the window reloads in a new process.
  recovery_ = std::make_unique<ProcessRecovery>(
      web_view_.get(), *load_failure_, spec_.url, [this] { return committed_url_; },
      [this] {
        if (const auto& transport = shell_.config().transport) {
          transport->document_started(spec_.label);
        }
      });
  // The web-process extension's reports: bridge messages with their sender, and top-level
  // navigations it refused before their request left.
  g_signal_connect(web_view_.get(), "user-message-received", G_CALLBACK(on_user_message), this);

  window_ = GObjectPtr<GtkWindow>::retain(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL)));
  if (!window_) return make_error("unable to create the window");
  GtkWindow* window = window_.get();
  gtk_window_set_title(window, spec_.title.c_str());
  gtk_window_set_default_size(window, static_cast<int>(spec_.inner_size.width),
                              static_cast<int>(spec_.inner_size.height));
  if (spec_.min_inner_size) {
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(spec_.min_inner_size->width);
    hints.min_height = static_cast<int>(spec_.min_inner_size->height);
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // An installed program finds its icon in the theme under its program name, at every size it
  // installed (the window manager picks the one it draws); from a build folder the window gets
  // the compiled-in image.
  if (GList* icons = theme_icons(g_get_prgname())) {
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  } else if (config.window_icon) {
    if (const auto pixbuf = icon_pixbuf(*config.window_icon)) {
      gtk_window_set_icon(window, pixbuf.get());
    }
  }
  wanted_.size = spec_.inner_size;
  if (spec_.position) {
    gtk_window_move(window, spec_.position->x, spec_.position->y);
    wanted_.position = spec_.position;
  } else if (GdkMonitor* monitor = primary_gdk_monitor()) {
    // Centred in the primary monitor's work area (logical pixels, as GTK counts them), frame
    // included: the window manager says how wide its frame will be before the window is shown.
    gtk_widget_realize(GTK_WIDGET(window));
    const FrameExtents frame = request_frame_extents(window).value_or(FrameExtents{});
    GdkRectangle work{};
    gdk_monitor_get_workarea(monitor, &work);
    const int outer_width = static_cast<int>(spec_.inner_size.width) + frame.left + frame.right;
    const int outer_height = static_cast<int>(spec_.inner_size.height) + frame.top + frame.bottom;
    const Position centre{work.x + (work.width - outer_width) / 2,
                          work.y + (work.height - outer_height) / 2};
    gtk_window_move(window, centre.x, centre.y);
    wanted_.position = centre;
  }
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(web_view_.get()));
  gtk_widget_show(GTK_WIDGET(web_view_.get()));

  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), this);
  attach_zoom_keys(window, web_view_.get());
  g_signal_connect(window, "map-event", G_CALLBACK(on_map), this);
  return {};
}

void GtkShellWindow::start_loading() {
  if (!alive()) return;
  webkit_web_view_load_uri(web_view_.get(), spec_.url.c_str());
}

void GtkShellWindow::close_at_exit() noexcept {
  if (!alive() || display_lost_) return;
  gtk_widget_hide(GTK_WIDGET(window_.get()));
}

void GtkShellWindow::display_lost() noexcept {
  display_lost_ = true;
  remove_source(geometry_flush_);
  stop_settling();
}

Caller GtkShellWindow::caller() const {
  Caller caller;
  caller.window_label = spec_.label;
  caller.webview_label = spec_.label;
  // The committed document, never the address of a load in progress.
  caller.document_url = committed_url_;
  caller.local = is_local_document(caller.document_url);
  caller.document = committed_documents_;
  return caller;
}

void GtkShellWindow::run_script(std::string script) noexcept {
  if (!web_view_ || destroyed_) return;
  webkit_web_view_evaluate_javascript(web_view_.get(), script.data(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// ---- Queries and operations -----------------------------------------------------------------

template <class T>
Result<T> GtkShellWindow::on_main(std::function<Result<T>()> fn) const {
  return shell_.queue().call<T>(fn);
}

int GtkShellWindow::scale() const noexcept {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_.get()))) : 1;
}

Result<Size> GtkShellWindow::inner_size() const {
  return on_main<Size>([this]() -> Result<Size> {
    if (!alive()) return window_gone();
    int width = 0;
    int height = 0;
    gtk_window_get_size(window_.get(), &width, &height);
    const int s = scale();
    return Size{static_cast<std::uint32_t>(std::max(0, width * s)),
                static_cast<std::uint32_t>(std::max(0, height * s))};
  });
}

Result<Size> GtkShellWindow::outer_size() const {
  return on_main<Size>([this]() -> Result<Size> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    int width = 0;
    int height = 0;
    if (gdk) {
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      width = frame.width;
      height = frame.height;
    } else {
      gtk_window_get_size(window_.get(), &width, &height);
    }
    const int s = scale();
    return Size{static_cast<std::uint32_t>(std::max(0, width * s)),
                static_cast<std::uint32_t>(std::max(0, height * s))};
  });
}

Result<Position> GtkShellWindow::inner_position() const {
  return on_main<Position>([this]() -> Result<Position> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    int x = 0;
    int y = 0;
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()))) {
      gdk_window_get_origin(gdk, &x, &y);
    } else {
      gtk_window_get_position(window_.get(), &x, &y);
    }
    return Position{x * scale(), y * scale()};
  });
}

Result<Position> GtkShellWindow::outer_position() const {
  return on_main<Position>([this]() -> Result<Position> {
    if (!alive()) return window_gone();
    if (display_lost_) {
      // Asking the window system is no longer possible; its last report stands.
      if (!last_position_) return display_gone();
      return *last_position_;
    }
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_.get(), &x, &y);  // the frame's top-left corner
    return Position{x * scale(), y * scale()};
  });
}

Result<bool> GtkShellWindow::is_maximized() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return gtk_window_is_maximized(window_.get()) != FALSE;
  });
}

Result<bool> GtkShellWindow::is_minimized() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
  });
}

Result<bool> GtkShellWindow::is_visible() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return gtk_widget_get_visible(GTK_WIDGET(window_.get())) != FALSE;
  });
}

Result<bool> GtkShellWindow::is_decorated() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return gtk_window_get_decorated(window_.get()) != FALSE;
  });
}

Result<bool> GtkShellWindow::is_fullscreen() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  });
}

Result<bool> GtkShellWindow::is_focused() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return gtk_window_is_active(window_.get()) != FALSE;
  });
}

Result<bool> GtkShellWindow::is_resizable() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return gtk_window_get_resizable(window_.get()) != FALSE;
  });
}

Result<std::string> GtkShellWindow::title() const {
  return on_main<std::string>([this]() -> Result<std::string> {
    if (!alive()) return window_gone();
    const char* text = gtk_window_get_title(window_.get());
    return std::string(text ? text : "");
  });
}

Result<double> GtkShellWindow::scale_factor() const {
  return on_main<double>([this]() -> Result<double> {
    if (!alive()) return window_gone();
    return static_cast<double>(scale());
  });
}

Result<std::vector<Monitor>> GtkShellWindow::available_monitors() const {
  return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    std::vector<Monitor> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
      if (GdkMonitor* m = gdk_display_get_monitor(display, i)) out.push_back(monitor_record(m));
    }
    return out;
  });
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() const {
  return on_main<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_.get()));
    if (!display || !gdk) return std::optional<Monitor>{};
    GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_record(monitor)};
  });
}

Result<std::optional<Monitor>> GtkShellWindow::primary_monitor() const {
  return on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    GdkMonitor* monitor = primary_gdk_monitor();
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_record(monitor)};
  });
}

Result<void> GtkShellWindow::set_decorations(bool decorated) {
  return on_main<void>([this, decorated]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    gtk_window_set_decorated(window_.get(), decorated ? TRUE : FALSE);
    return {};
  });
}

Result<void> GtkShellWindow::set_inner_size(Size size) {
  return on_main<void>([this, size]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    const int s = scale();
    Size logical{static_cast<std::uint32_t>(std::max(1, static_cast<int>(size.width) / s)),
                 static_cast<std::uint32_t>(std::max(1, static_cast<int>(size.height) / s))};
    gtk_window_resize(window_.get(), static_cast<int>(logical.width),
                      static_cast<int>(logical.height));
    if (spec_.min_inner_size) {  // GTK keeps the window at its minimum
      logical.width = std::max(logical.width, spec_.min_inner_size->width);
      logical.height = std::max(logical.height, spec_.min_inner_size->height);
    }
    wanted_.size = logical;
    return {};
  });
}

Result<void> GtkShellWindow::set_outer_position(Position position) {
  return on_main<void>([this, position]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    const int s = scale();
    gtk_window_move(window_.get(), position.x / s, position.y / s);
    wanted_.position = Position{position.x / s, position.y / s};
    return {};
  });
}

Result<void> GtkShellWindow::maximize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    gtk_window_maximize(window_.get());
    wanted_.maximized = true;
    return {};
  });
}

Result<void> GtkShellWindow::toggle_maximize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    if (gtk_window_is_maximized(window_.get())) {
      gtk_window_unmaximize(window_.get());
      wanted_.maximized = false;
    } else {
      gtk_window_maximize(window_.get());
      wanted_.maximized = true;
    }
    return {};
  });
}

Result<void> GtkShellWindow::unminimize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    gtk_window_deiconify(window_.get());
    return {};
  });
}

Result<void> GtkShellWindow::set_fullscreen(bool fullscreen) {
  return on_main<void>([this, fullscreen]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    if (fullscreen) {
      gtk_window_fullscreen(window_.get());
    } else {
      gtk_window_unfullscreen(window_.get());
    }
    wanted_.fullscreen = fullscreen;
    return {};
  });
}

Result<void> GtkShellWindow::show() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    gtk_widget_show(GTK_WIDGET(window_.get()));
    return {};
  });
}

Result<void> GtkShellWindow::set_focus() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (display_lost_) return display_gone();
    gtk_window_present(window_.get());
    return {};
  });
}

Result<void> GtkShellWindow::set_activation_token(const std::string& token) {
  return on_main<void>([this, token]() -> Result<void> {
    if (!alive()) return window_gone();
    // GTK gives the token to the desktop: on Wayland it is the XDG activation token of the next
    // focus request; on X11 the startup id's "_TIME" stamp becomes the window's user time and the
    // id its _NET_STARTUP_ID, which the window manager weighs against focus stealing.
    gtk_window_set_startup_id(window_.get(), token.c_str());
    return {};
  });
}

void GtkShellWindow::on_event(EventHandler handler) {
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void GtkShellWindow::when_settled(std::function<void()> done) {
  auto waiter = std::make_shared<std::function<void()>>(std::move(done));
  (void)on_main<void>([this, waiter]() -> Result<void> {
    // A window that is gone or has lost its display answers nothing more: the notice is dropped.
    if (!alive() || display_lost_) return {};
    settle_waiters_.push_back(std::move(*waiter));
    if (mapped_) {
      if (settle_deadline_ == 0) {
        settle_deadline_ = g_timeout_add(
            kSettleDeadlineMs,
            [](gpointer self) noexcept -> gboolean {
              auto* window = static_cast<GtkShellWindow*>(self);
              window->settle_deadline_ = 0;
              window->settle();
              return G_SOURCE_REMOVE;
            },
            this);
      }
      check_settled();
    }
    return {};
  });
}

// ---- Settling -------------------------------------------------------------------------------

bool GtkShellWindow::reports_wanted() const noexcept {
  const bool maximized = (state_ & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  const bool fullscreen = (state_ & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  if (wanted_.fullscreen && *wanted_.fullscreen != fullscreen) return false;
  if (wanted_.maximized && *wanted_.maximized != maximized) return false;
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_.get(), &width, &height);
  const bool wanted_size = !wanted_.size || (width == static_cast<int>(wanted_.size->width) &&
                                             height == static_cast<int>(wanted_.size->height));
  // A maximised or full-screen window shows neither its normal place nor its normal size. The
  // state may be reported before the frame it brings: a window asked to maximise has its
  // answer once its size has left the normal one too.
  if (fullscreen) return true;
  if (maximized) return !(wanted_.maximized && *wanted_.maximized && wanted_.size && wanted_size);
  if (wanted_.position) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(window_.get(), &x, &y);
    if (Position{x, y} != *wanted_.position) return false;
  }
  return wanted_size;
}

void GtkShellWindow::check_settled() noexcept {
  if (settle_waiters_.empty() || !alive() || display_lost_) return;
  // Settled at the report that reaches the wanted geometry: whatever comes after it is new.
  if (mapped_ && reports_wanted()) settle();
}

void GtkShellWindow::settle() noexcept {
  // Geometry still waiting to be read belongs to what the window was asked for.
  if (geometry_flush_ != 0) {
    remove_source(geometry_flush_);
    flush_geometry();
  }
  auto waiters = std::move(settle_waiters_);
  settle_waiters_.clear();
  stop_settling();
  wanted_ = Wanted{};
  for (auto& waiter : waiters) {
    try {
      if (waiter) waiter();
    } catch (...) {
      trace::dropped("gtk_window: settle");
    }
  }
}

void GtkShellWindow::stop_settling() noexcept { remove_source(settle_deadline_); }

void GtkShellWindow::emit(const WindowEvent& event) noexcept {
  std::vector<EventHandler> handlers;
  {
    std::lock_guard lock(handlers_mutex_);
    handlers = handlers_;
  }
  for (const auto& handler : handlers) {
    try {
      handler(*this, event);
    } catch (...) {
      trace::dropped("gtk_window: window event handler");
      // A handler's failure stays with the handler; the others still hear the event.
    }
  }
}

// ---- Window signals -------------------------------------------------------------------------

void GtkShellWindow::geometry_changed() noexcept {
  // Before the window system has mapped the window (a window manager first puts it in its
  // frame), the frame's place reads as neither the old one nor the new one.
  if (!alive() || display_lost_ || !mapped_) return;
  // Once the burst of events is over: a window manager may answer one change (maximising, say)
  // with several configure and state events in a row, and only where it ends is the move.
  remove_source(geometry_flush_);
  geometry_flush_ = g_timeout_add(
      kGeometryQuietMs,
      [](gpointer self) noexcept -> gboolean {
        auto* window = static_cast<GtkShellWindow*>(self);
        window->geometry_flush_ = 0;
        window->flush_geometry();
        window->check_settled();
        return G_SOURCE_REMOVE;
      },
      this);
}

void GtkShellWindow::flush_geometry() noexcept {
  if (!alive() || display_lost_) return;
  const int s = scale();
  int width = 0;
  int height = 0;
  gtk_window_get_size(window_.get(), &width, &height);
  // The configure event's x and y are the client origin; the frame position is what is kept.
  int x = 0;
  int y = 0;
  gtk_window_get_position(window_.get(), &x, &y);
  const Size size{static_cast<std::uint32_t>(std::max(0, width * s)),
                  static_cast<std::uint32_t>(std::max(0, height * s))};
  const Position position{x * s, y * s};
  if (last_size_ != size) {
    last_size_ = size;
    emit(WindowEvent{WindowEventKind::Resized, size, {}});
  }
  if (last_position_ != position) {
    last_position_ = position;
    emit(WindowEvent{WindowEventKind::Moved, {}, position});
  }
}

gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) noexcept {
  static_cast<GtkShellWindow*>(data)->geometry_changed();
  return FALSE;
}

gboolean GtkShellWindow::on_map(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->mapped_ = true;
  if (!self->settle_waiters_.empty() && self->settle_deadline_ == 0) {
    self->settle_deadline_ = g_timeout_add(
        kSettleDeadlineMs,
        [](gpointer window) noexcept -> gboolean {
          auto* w = static_cast<GtkShellWindow*>(window);
          w->settle_deadline_ = 0;
          w->settle();
          return G_SOURCE_REMOVE;
        },
        self);
  }
  self->geometry_changed();
  return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->emit(WindowEvent{WindowEventKind::CloseRequested, {}, {}});
  return FALSE;  // the window closes
}

void GtkShellWindow::on_destroy(GtkWidget*, gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->destroyed_) return;
  self->destroyed_ = true;
  remove_source(self->geometry_flush_);
  self->stop_settling();
  self->settle_waiters_.clear();  // dropped unsent: nothing more will settle
  // Keep the window object alive while its hooks run and the shell forgets it.
  const auto keep = self->shared_from_this();
  self->emit(WindowEvent{WindowEventKind::Destroyed, {}, {}});
  self->shell_.window_destroyed(self->spec_.label);
}

gboolean GtkShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  static_cast<GtkShellWindow*>(data)->emit(WindowEvent{WindowEventKind::Focused, {}, {}});
  return FALSE;
}

gboolean GtkShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) noexcept {
  static_cast<GtkShellWindow*>(data)->emit(WindowEvent{WindowEventKind::Unfocused, {}, {}});
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event,
                                         gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->state_ = event->new_window_state;
  self->geometry_changed();
  return FALSE;
}

// ---- Navigation and new windows -------------------------------------------------------------

bool GtkShellWindow::judge_navigation(const char* uri, Requester requester,
                                      UserAction user_action) noexcept {
  if (!uri || !spec_.navigation_handler) return false;
  try {
    auto parsed = url::Url::parse(uri);
    if (!parsed) return false;  // text that does not parse is let through
    return spec_.navigation_handler(NavigationRequest{std::move(parsed).value(), requester,
                                                      user_action}) == NavigationDecision::Refuse;
  } catch (...) {
    trace::dropped("gtk_window: judge_navigation");
    return true;  // a handler that cannot decide keeps the page where it is
  }
}

namespace {

UserAction user_action_of(WebKitNavigationAction* action) {
  return action && webkit_navigation_action_is_user_gesture(action) ? UserAction::Yes
                                                                    : UserAction::No;
}

constexpr std::size_t kRecentActions = 8;

}  // namespace

void GtkShellWindow::remember_user_action(const char* uri, WebKitNavigationAction* action) {
  if (!uri) return;
  // Kept as the web process will report it: as the URL parser writes the address.
  const auto parsed = url::Url::parse(uri);
  if (!parsed) return;
  if (recent_actions_.size() >= kRecentActions) recent_actions_.erase(recent_actions_.begin());
  recent_actions_.push_back(Action{parsed->href(), user_action_of(action)});
}

UserAction GtkShellWindow::take_user_action(std::string_view uri) {
  for (auto it = recent_actions_.rbegin(); it != recent_actions_.rend(); ++it) {
    if (it->uri == uri) {
      const UserAction found = it->user_action;
      recent_actions_.erase(std::next(it).base());
      return found;
    }
  }
  return UserAction::No;
}

UserAction GtkShellWindow::user_action_for(std::string_view uri) const {
  for (auto it = recent_actions_.rbegin(); it != recent_actions_.rend(); ++it) {
    if (it->uri == uri) return it->user_action;
  }
  return UserAction::No;
}

bool GtkShellWindow::download_allowed(WebKitResponsePolicyDecision* decision) noexcept {
  try {
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!response) return true;
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    const char* disposition =
        headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    const bool attachment = disposition && g_ascii_strncasecmp(disposition, "attachment", 10) == 0;
    // Anything else is shown in its frame, not saved.
    if (!attachment && webkit_response_policy_decision_is_mime_type_supported(decision)) {
      return true;
    }
    // The mail application's own documents download as they always did: its top-level
    // document, and its frames loading from its own origin (attachments through a hidden
    // frame). Any other document (a frame of another origin, a sign-in page allowed in the
    // window) downloads only on the user's action.
    const std::string application = origin_of(spec_.url);
    const char* uri = webkit_uri_response_get_uri(response);
    const bool ours = origin_of(committed_url_) == application &&
                      (webkit_response_policy_decision_is_main_frame_main_resource(decision) ||
                       (uri && origin_of(uri) == application));
    if (ours) return true;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(decision);
    const char* asked = request ? webkit_uri_request_get_uri(request) : nullptr;
    const auto parsed = url::Url::parse(asked ? asked : "");
    return parsed && user_action_for(parsed->href()) == UserAction::Yes;
  } catch (...) {
    trace::dropped("gtk_window: download_allowed");
    return false;
  }
}

void GtkShellWindow::deny_new_window(WebKitNavigationAction* action) noexcept {
  if (!spec_.new_window_handler || !action) return;
  try {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A window opened with no address asks for a blank one.
    auto parsed = url::Url::parse(uri && *uri ? uri : "about:blank");
    if (!parsed) return;
    // The engine does not say which frame asked for a new window: only a user action lets its
    // address leave. Whatever the handler answers, this shell makes no second window.
    NewWindowRequest request{std::move(parsed).value(), std::nullopt, std::nullopt};
    request.requester = Requester::Unknown;
    request.user_action = user_action_of(action);
    (void)spec_.new_window_handler(request);
  } catch (...) {
    trace::dropped("gtk_window: deny_new_window");
  }
}

gboolean GtkShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                          WebKitPolicyDecisionType type, gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // Frames' navigations arrive here too, with nothing that tells them apart. http(s)
      // navigations are judged in the web process, where a top-level document request is known
      // before it leaves (see web_extension.cpp); their user action is known only here, and is
      // kept for the web process's report. Every other scheme never loads (external handlers)
      // or is one the engine shows by itself (about, data, blob, local): it is judged here, as
      // a request the engine cannot place.
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (!uri) return FALSE;
      try {
        if (is_http(scheme_of(uri))) {
          self->remember_user_action(uri, action);
          return FALSE;
        }
      } catch (...) {
        trace::dropped("gtk_window: remember_user_action");
        return FALSE;
      }
      if (self->judge_navigation(uri, Requester::Unknown, user_action_of(action))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (self->download_allowed(response_decision)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      self->deny_new_window(webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

void GtkShellWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event,
                                     gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->load_failure_) self->load_failure_->load_changed(event);
  if (event != WEBKIT_LOAD_COMMITTED) return;
  try {
    const char* uri = webkit_web_view_get_uri(view);
    self->committed_url_ = uri ? uri : "";
    ++self->committed_documents_;
    // The new document reports its token once its window is made, right after this.
    self->committed_token_.clear();
    self->awaiting_document_ = true;
    if (const auto& transport = self->shell_.config().transport) {
      transport->document_started(self->spec_.label);
    }
  } catch (...) {
    trace::dropped("gtk_window: on_load_changed");
  }
}

gboolean GtkShellWindow::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                        gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  // The end of a load that the web process refused before its request left: the page on
  // screen stays, with no error page.
  if (uri && (std::string_view(uri) == kRefusedNavigationTarget || self->refused_url_ == uri)) {
    self->refused_url_.clear();
    return TRUE;
  }
  // An address that may stay in the window but cannot be reached: our page, and retries.
  if (!uri || !error) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  if (!is_http(scheme_of(uri))) return FALSE;
  return self->load_failure_ && self->load_failure_->failed(uri, error) ? TRUE : FALSE;
}

GtkWidget* GtkShellWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                     gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  self->deny_new_window(action);
  return nullptr;
}

// ---- Reports of the web-process extension ---------------------------------------------------

gboolean GtkShellWindow::on_user_message(WebKitWebView*, WebKitUserMessage* message,
                                         gpointer data) noexcept {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (self->destroyed_) return FALSE;
  try {
    const char* name = webkit_user_message_get_name(message);
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (!name || !parameters) return FALSE;
    if (std::string_view(name) == kBridgeMessage &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(kBridgeMessageType))) {
      const gchar* text = nullptr;
      const gchar* token = nullptr;
      const gchar* document = nullptr;
      gboolean top_level = FALSE;
      g_variant_get(parameters, "(&s&s&sb)", &text, &token, &document, &top_level);
      self->shell_.gate().handle_message(
          text, self->caller(),
          SenderFacts{document, top_level ? FrameKind::TopLevel : FrameKind::Nested,
                      std::string(token), self->committed_token_});
      return TRUE;
    }
    if (std::string_view(name) == kDocumentCreated &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(kDocumentCreatedType))) {
      const gchar* token = nullptr;
      const gchar* document = nullptr;
      g_variant_get(parameters, "(&s&s)", &token, &document);
      if (self->awaiting_document_) {
        // The committed document is the first made at the committed address; others made
        // meanwhile (the frame's first empty document) do not count.
        if (self->committed_url_ == document) {
          self->committed_token_ = token;
          self->awaiting_document_ = false;
        }
      } else {
        // A document made in the frame without a commit (a `javascript:` address's result in
        // place of the page) is not the committed one, and the committed one is gone.
        self->committed_token_.clear();
      }
      return TRUE;
    }
    if (std::string_view(name) == kRefusedNavigation &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE(kRefusedNavigationType))) {
      const gchar* uri = nullptr;
      g_variant_get(parameters, "(&s)", &uri);
      self->refused_url_ = uri;
      // The engine has already cancelled the load; the handler hands the address over if the
      // top-level document's request may leave.
      (void)self->judge_navigation(uri, Requester::TopLevelDocument, self->take_user_action(uri));
      return TRUE;
    }
  } catch (...) {
    // A report that cannot be handled is dropped; a bridge call then stays unanswered.
  }
  return FALSE;
}

}  // namespace brevanto::shell::gtk
