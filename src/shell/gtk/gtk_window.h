// One top-level GTK window whose whole client area is a WebKit web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/gtk/gobject_ptr.h"
#include "src/shell/window.h"
#include "src/shell/window_shell.h"

namespace brevanto::shell::gtk {

class GtkShell;
class LoadFailure;
class ProcessRecovery;

class GtkShellWindow final : public Window, public std::enable_shared_from_this<GtkShellWindow> {
 public:
  GtkShellWindow(GtkShell& shell, WindowSpec spec);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  // Makes the GTK window and its web view, not yet shown. Main thread.
  [[nodiscard]] Result<void> build();
  // Starts loading the first address. Main thread.
  void start_loading();
  // Hides and destroys the window at exit. Main thread.
  void close_at_exit() noexcept;
  // The display connection is gone: from now on the window answers its queries from what the
  // window system last reported, and its operations touch nothing. Main thread.
  void display_lost() noexcept;

  [[nodiscard]] WebKitWebView* web_view() const noexcept { return web_view_.get(); }
  [[nodiscard]] Caller caller() const;
  // How many top-level documents the web view has committed (main thread).
  [[nodiscard]] std::uint64_t committed_document() const noexcept { return committed_documents_; }
  void run_script(std::string script) noexcept;

  // Window
  [[nodiscard]] std::string label() const override { return spec_.label; }
  [[nodiscard]] Result<Size> inner_size() const override;
  [[nodiscard]] Result<Size> outer_size() const override;
  [[nodiscard]] Result<Position> inner_position() const override;
  [[nodiscard]] Result<Position> outer_position() const override;
  [[nodiscard]] Result<bool> is_maximized() const override;
  [[nodiscard]] Result<bool> is_minimized() const override;
  [[nodiscard]] Result<bool> is_visible() const override;
  [[nodiscard]] Result<bool> is_decorated() const override;
  [[nodiscard]] Result<bool> is_fullscreen() const override;
  [[nodiscard]] Result<bool> is_focused() const override;
  [[nodiscard]] Result<bool> is_resizable() const override;
  [[nodiscard]] Result<std::string> title() const override;
  [[nodiscard]] Result<double> scale_factor() const override;
  [[nodiscard]] Result<std::vector<Monitor>> available_monitors() const override;
  [[nodiscard]] Result<std::optional<Monitor>> current_monitor() const override;
  [[nodiscard]] Result<std::optional<Monitor>> primary_monitor() const override;
  [[nodiscard]] Result<void> set_decorations(bool decorated) override;
  [[nodiscard]] Result<void> set_inner_size(Size size) override;
  [[nodiscard]] Result<void> set_outer_position(Position position) override;
  [[nodiscard]] Result<void> maximize() override;
  [[nodiscard]] Result<void> toggle_maximize() override;
  [[nodiscard]] Result<void> unminimize() override;
  [[nodiscard]] Result<void> set_fullscreen(bool fullscreen) override;
  [[nodiscard]] Result<void> show() override;
  [[nodiscard]] Result<void> set_focus() override;
  [[nodiscard]] Result<void> set_activation_token(const std::string& token) override;
  void on_event(EventHandler handler) override;
  void when_settled(std::function<void()> done) override;

 private:
  template <class T>
  Result<T> on_main(std::function<Result<T>()> fn) const;
  [[nodiscard]] int scale() const noexcept;
  [[nodiscard]] bool alive() const noexcept { return window_ && !destroyed_; }
  void emit(const WindowEvent& event) noexcept;

  // Geometry as the window system reports it. X11 answers moves, resizes and state changes
  // with events after the calls returned, and a state change (maximised) may come after the
  // resize it causes: the events of one burst are read together, once they all have arrived.
  void geometry_changed() noexcept;
  void flush_geometry() noexcept;
  // Settling: the window has settled once it is mapped and the window system reports what it
  // was last asked for, or a deadline passes.
  [[nodiscard]] bool reports_wanted() const noexcept;
  void check_settled() noexcept;
  void settle() noexcept;
  void stop_settling() noexcept;

  // GTK and WebKit signal handlers.
  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self) noexcept;
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static void on_destroy(GtkWidget* widget, gpointer self) noexcept;
  static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event,
                                  gpointer self) noexcept;
  static gboolean on_map(GtkWidget* widget, GdkEvent* event, gpointer self) noexcept;
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self) noexcept;
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) noexcept;
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self) noexcept;
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action,
                              gpointer self) noexcept;
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message,
                                  gpointer self) noexcept;

  // true: refused.
  [[nodiscard]] bool judge_navigation(const char* uri, Requester requester,
                                      UserAction user_action) noexcept;
  void deny_new_window(WebKitNavigationAction* action) noexcept;
  // The user actions of the last http(s) navigation decisions, by address, for the web
  // process's refusals of the same requests, which arrive without one.
  void remember_user_action(const char* uri, WebKitNavigationAction* action);
  [[nodiscard]] UserAction take_user_action(std::string_view uri);
  [[nodiscard]] UserAction user_action_for(std::string_view uri) const;
  // Whether a response that the engine would save as a download may be saved.
  [[nodiscard]] bool download_allowed(WebKitResponsePolicyDecision* decision) noexcept;

  GtkShell& shell_;
  WindowSpec spec_;
  GObjectPtr<GtkWindow> window_;
  GObjectPtr<WebKitWebView> web_view_;
  GObjectPtr<WebKitUserContentManager> content_;
  std::unique_ptr<LoadFailure> load_failure_;  // goes before the web view
  std::unique_ptr<ProcessRecovery> recovery_;  // goes before the load failure
  bool destroyed_ = false;
  std::string committed_url_;              // the top-level document the web view last committed
  std::uint64_t committed_documents_ = 0;  // how many it has committed
  // The committed document's token, from the web process's first report of a document at the
  // committed address after the commit (empty until then, and after a document replaced it
  // without a commit).
  std::string committed_token_;
  bool awaiting_document_ = false;
  std::string refused_url_;  // a top-level load the web process refused, ending now
  struct Action {
    std::string uri;
    UserAction user_action;
  };
  std::vector<Action> recent_actions_;  // newest last, a few at most
  GdkWindowState state_ = static_cast<GdkWindowState>(0);
  std::optional<Size> last_size_;
  std::optional<Position> last_position_;
  bool display_lost_ = false;

  // What the window was asked for since it last settled, in GTK's logical pixels.
  struct Wanted {
    std::optional<Position> position;  // the frame's top-left corner
    std::optional<Size> size;          // the client area
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
  };
  Wanted wanted_;
  bool mapped_ = false;  // the window system has mapped the window (its map event came)
  std::vector<std::function<void()>> settle_waiters_;
  guint geometry_flush_ = 0;  // sources on the main loop, 0 when none
  guint settle_deadline_ = 0;

  std::mutex handlers_mutex_;
  std::vector<EventHandler> handlers_;
};

}  // namespace brevanto::shell::gtk
