/*
 * Runs one top-level window and the web view inside it. Building makes a hidden HWND, sizes it and
 * asks the shell for the web runtime; the view arrives later through callbacks, and a load
 * requested before then is remembered. Window messages find their object through the HWND's user
 * data and become web view calls and events for the registered handlers. Queries and operations go
 * through the shell's main queue, and those that need the HWND return an error once it is
 * destroyed. Failed loads are retried by timer or on a network change, and lost engine processes
 * are replaced within a limit.
 */
#include "src/shell/win32/win32_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "manifest/app_manifest.h"
#include "src/base/trace.h"
#include "src/shell/win32/dpi.h"
#include "src/shell/win32/rgba_icon.h"
#include "src/shell/win32/win32_shell.h"
#include "src/shell/win32/window_geometry.h"

namespace brevanto::shell::win32 {

namespace {

Error window_gone() { return make_error("the window has been destroyed"); }

Rect rect_of(const RECT& r) {
  return Rect{{r.left, r.top},
              {static_cast<std::uint32_t>(std::max<LONG>(0, r.right - r.left)),
               static_cast<std::uint32_t>(std::max<LONG>(0, r.bottom - r.top))}};
}

Monitor monitor_record(HMONITOR monitor) {
  MONITORINFOEXW info{};
  // The size of the EX structure is what tells the system to fill in szDevice as well.
  info.cbSize = sizeof info;
  // A handle that has gone stale, say because the display was unplugged, yields a default Monitor
  // rather than an error.
  if (!GetMonitorInfoW(monitor, &info)) return Monitor{};
  return Monitor{narrow(info.szDevice), rect_of(info.rcMonitor), rect_of(info.rcWork),
                 scale_for_dpi(monitor_dpi(monitor))};
}

HMONITOR primary_hmonitor() noexcept {
  // The primary monitor's top-left corner is the origin of the virtual screen, so this point lies
  // on it.
  return MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
}

constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW;
// The largest window side the system's coordinates allow.
constexpr LONG kLargestSide = 32767;
constexpr DWORD kExStyle = 0;
// The timer that loads an unreachable address again.
constexpr UINT_PTR kRetryTimer = 1;
// At most this many recoveries from lost engine processes within this time.
constexpr std::size_t kRecoveriesPerWindow = 3;
constexpr ULONGLONG kRecoveryWindowMs = 60000;

}  // namespace

Win32Window::Win32Window(Win32Shell& shell, WindowSpec spec)
    : shell_(shell), spec_(std::move(spec)) {}

Win32Window::~Win32Window() {
  if (web_view_) web_view_->close();
  if (hwnd_ && !destroyed_) {
    // With the user data cleared, window_proc hands the messages sent during destruction to the
    // default procedure, not to an object already in its destructor. No Destroyed event is emitted
    // on this path.
    SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
    DestroyWindow(hwnd_);
  }
}

unsigned Win32Window::dpi() const noexcept { return window_dpi(hwnd_); }

Size Win32Window::outer_for_client(Size client) const noexcept {
  RECT rect{0, 0, static_cast<LONG>(client.width), static_cast<LONG>(client.height)};
  // The window's current style is used, so an undecorated window gets no room for a caption. The
  // constants serve only while there is no HWND.
  const auto style = hwnd_ ? static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_STYLE)) : kStyle;
  const auto ex_style =
      hwnd_ ? static_cast<DWORD>(GetWindowLongPtrW(hwnd_, GWL_EXSTYLE)) : kExStyle;
  adjust_for_dpi(rect, style, ex_style, dpi());
  return Size{static_cast<std::uint32_t>(rect.right - rect.left),
              static_cast<std::uint32_t>(rect.bottom - rect.top)};
}

Result<void> Win32Window::build() {
  // Made hidden on the primary monitor, so that its DPI is the one the sizes are scaled by.
  MONITORINFO primary{};
  primary.cbSize = sizeof primary;
  if (!GetMonitorInfoW(primary_hmonitor(), &primary)) return last_error("GetMonitorInfoW");
  const std::wstring title = wide(spec_.title);
  // The last argument carries this object to WM_NCCREATE, which sets hwnd_ before CreateWindowExW
  // returns. The size of 100 by 100 is provisional: the DPI is read from the existing window, and
  // only then can the real outer size be worked out.
  hwnd_ = CreateWindowExW(kExStyle, kWindowClass, title.c_str(), kStyle, primary.rcWork.left,
                          primary.rcWork.top, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr),
                          this);
  if (!hwnd_) return last_error("CreateWindowExW");

  const double scale = scale_for_dpi(dpi());
  const Size outer = outer_for_client(scale_size(spec_.inner_size, scale));
  Position position;
  if (spec_.position) {
    // The requested position is logical and the cast drops the fraction: at a scale of 1.5, an x
    // of 101 becomes 151.
    position = Position{static_cast<std::int32_t>(spec_.position->x * scale),
                        static_cast<std::int32_t>(spec_.position->y * scale)};
  } else {
    // Centred on the primary work area, frame included.
    position = centred(rect_of(primary.rcWork), outer);
  }
  if (!SetWindowPos(hwnd_, nullptr, position.x, position.y, static_cast<int>(outer.width),
                    static_cast<int>(outer.height), SWP_NOZORDER | SWP_NOACTIVATE)) {
    return last_error("SetWindowPos");
  }
  apply_icon();
  // Success here means only that the web view has been asked for. Failures after this point are
  // reported through the shell's web_view_failed.
  if (shell_.engine() == WebEngine::WebView2) return make_web_view();
  return {};
}

void Win32Window::apply_icon() noexcept {
  const auto& icon = shell_.config().window_icon;
  if (!icon) return;
  // WM_SETICON does not take ownership of the icon, so the members keep both alive while the
  // window uses them. If one conversion fails, the other icon is still set.
  big_icon_ = icon_from_rgba(*icon);
  small_icon_ = icon_from_rgba(*icon);
  if (big_icon_)
    SendMessageW(hwnd_, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(big_icon_.get()));
  if (small_icon_) {
    SendMessageW(hwnd_, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small_icon_.get()));
  }
}

// Used by build and again by process_failed after the browser process is lost. It collects the
// scripts and hooks, then goes through two waits, first for the runtime and then for the view, and
// checks after each that the window still wants the result.
Result<void> Win32Window::make_web_view() {
  const ShellConfig& config = shell_.config();
  std::vector<std::string> scripts;
  // A transport supplies the complete script list itself; the services' own scripts are collected
  // only when there is none.
  if (config.transport) {
    scripts = config.transport->page_scripts();
  } else {
    for (const auto& service : config.services) scripts.push_back(service->page_script());
  }

  WebView2View::Hooks hooks;
  // Returning true refuses the navigation. Without a handler nothing is refused.
  hooks.refuse_navigation = [this](const std::string& uri, UserAction action) {
    if (!spec_.navigation_handler) return false;
    auto parsed = url::Url::parse(uri);
    if (!parsed) return false;  // text that does not parse is let through
    const NavigationRequest request{std::move(parsed).value(), Requester::TopLevelDocument, action};
    return spec_.navigation_handler(request) == NavigationDecision::Refuse;
  };
  hooks.new_window = [this](NewWindowRequest request) {
    // Whatever the handler answers, this shell makes no second window.
    if (spec_.new_window_handler) (void)spec_.new_window_handler(request);
  };
  // A download needs a document of the mail application's own origin in the window: a page of
  // another origin that the window shows (a sign-in page) or its frames start none, since the
  // engine cannot say whether the user asked for it.
  hooks.refuse_download = [this]() {
    // Returning true refuses the download. With no manifest, no app origin or no view there is
    // nothing to compare, and the hook does not refuse.
    const auto& manifest = shell_.config().manifest;
    if (!manifest || manifest->origins.app.empty() || !web_view_) return false;
    return origin_of(web_view_->document_url()) != origin_of(manifest->origins.app);
  };
  hooks.scheme_request = [this](LocalSchemeRequest request,
                                std::function<void(SchemeResponse)> respond) {
    shell_.handle_scheme_request(*this, std::move(request), std::move(respond));
  };
  hooks.message = [this](std::string message, const SenderFacts& sender) {
    // The caller is put together afresh for each message, so it describes the document the window
    // holds at that moment.
    if (!destroyed_) shell_.gate().handle_message(std::move(message), caller(), sender);
  };
  hooks.document_started = [this]() {
    // Counted up before the transport is told, so that caller() already gives the new document's
    // number during that call.
    ++committed_document_;
    if (const auto& transport = shell_.config().transport) transport->document_started(spec_.label);
  };
  // What the shell does about these goes through the queue: never inside the engine's event.
  const std::weak_ptr<Win32Window> weak = weak_from_this();
  // Queued work may run after the window object is gone. It therefore holds a weak pointer and
  // does nothing when the lock fails; a shared pointer here would prolong the window's life.
  hooks.navigation_completed = [this, weak](const std::string& uri,
                                            std::optional<LoadFailureKind> failure) {
    (void)shell_.queue().post([weak, uri, failure] {
      if (const auto self = weak.lock()) self->navigation_completed(uri, failure);
    });
  };
  hooks.process_failed = [this, weak](ProcessLoss loss) {
    (void)shell_.queue().post([weak, loss] {
      if (const auto self = weak.lock()) self->process_failed(loss);
    });
  };

  return shell_.with_web_runtime([weak, scripts = std::move(scripts),
                                  hooks = std::move(hooks)](Result<WebView2Runtime*> runtime) {
    const auto self = weak.lock();
    // The window may have closed, or the exit path may have run, while the environment was being
    // made. That is no failure, so nothing is reported.
    if (!self || !self->alive() || self->shell_.ended()) return;
    if (!runtime) {
      self->shell_.web_view_failed(runtime.error());
      return;
    }
    auto started = WebView2View::create(**runtime, self->hwnd_, scripts, hooks,
                                        [weak](Result<std::unique_ptr<WebView2View>> view) {
                                          const auto window = weak.lock();
                                          if (!window || !window->alive() || window->shell_.ended())
                                            return;  // dropped unused
                                          if (!view) {
                                            window->shell_.web_view_failed(view.error());
                                            return;
                                          }
                                          window->web_view_ready(std::move(view).value());
                                        });
    // Creation can fail in two places: at once, through this result, or later, through the
    // callback's. Both end in web_view_failed.
    if (!started) self->shell_.web_view_failed(started.error());
  });
}

// Brings the new view up to date with what happened while it was being made: the present client
// size, whether the window is minimised, and a load that start_loading could only note down.
void Win32Window::web_view_ready(std::unique_ptr<WebView2View> view) {
  web_view_ = std::move(view);
  RECT client{};
  GetClientRect(hwnd_, &client);
  web_view_->set_bounds(client);
  web_view_->set_visible(!IsIconic(hwnd_));
  if (load_requested_) (void)web_view_->navigate(spec_.url);
}

void Win32Window::start_loading() {
  if (!alive()) return;
  // Kept even when a view exists. Without one, this flag is all that happens here, and
  // web_view_ready starts the navigation when the view arrives.
  load_requested_ = true;
  if (web_view_) {
    web_view_->set_visible(!IsIconic(hwnd_));
    (void)web_view_->navigate(spec_.url);
  }
}

void Win32Window::navigation_completed(const std::string& uri,
                                       std::optional<LoadFailureKind> failure) {
  if (!alive() || !web_view_) return;
  if (!failure) {
    // The shell's own failure page committing is no recovery.
    if (uri.rfind("about:", 0) == 0 || uri.rfind("data:", 0) == 0) return;
    // A real page has loaded, so the whole retry state is reset. network_changed then has nothing
    // to reload, and the next failure shows its page again and starts from the first delay.
    KillTimer(hwnd_, kRetryTimer);
    failed_uri_.clear();
    retry_attempt_ = 0;
    failure_shown_ = false;
    return;
  }
  // An empty or about: address names no page worth retrying, so the start address takes its place.
  failed_uri_ = uri.empty() || uri.rfind("about:", 0) == 0 ? spec_.url : uri;
  // Shown once: a failed retry leaves it on screen.
  if (!failure_shown_) {
    failure_shown_ = true;
    (void)web_view_->show_page(load_failure_page(failed_uri_, *failure));
  }
  // Setting a timer with the same id replaces the one pending, so at most one retry waits. The
  // delay is taken for the current attempt number, 0 for the first failure, and the number then
  // goes up.
  SetTimer(hwnd_, kRetryTimer, retry_delay_ms(retry_attempt_++), nullptr);
}

void Win32Window::network_changed() noexcept {
  // Tries at once instead of waiting for the timer. The attempt count is left alone, so if this
  // try fails too, the next delay carries on from there.
  if (!failed_uri_.empty()) retry_load();
}

void Win32Window::retry_load() noexcept {
  // A Win32 timer keeps firing until it is killed. One tick must mean one try; if that fails,
  // navigation_completed sets the timer again.
  KillTimer(hwnd_, kRetryTimer);
  if (!alive() || !web_view_ || failed_uri_.empty()) return;
  (void)web_view_->navigate(failed_uri_);
}

// A sliding window over past recoveries. With entries at 0, 10000 and 20000 ms, a request at 30000
// is refused; at 60001 the first entry has aged out and the request passes. Refused requests are
// not recorded, so they do not lengthen the wait.
bool Win32Window::may_recover() noexcept {
  const ULONGLONG now = GetTickCount64();
  std::erase_if(recoveries_, [now](ULONGLONG at) { return now - at > kRecoveryWindowMs; });
  if (recoveries_.size() >= kRecoveriesPerWindow) return false;
  recoveries_.push_back(now);
  return true;
}

void Win32Window::process_failed(ProcessLoss loss) {
  if (!alive() || shell_.ended()) return;
  // Asked before the kind of loss is looked at, so renderer and browser losses draw on the same
  // allowance.
  if (!may_recover()) {
    std::fprintf(stderr, "the web engine's processes keep ending; the window is left as it is\n");
    return;
  }
  // After a renderer loss the view and its environment remain usable, and a reload is enough.
  if (loss == ProcessLoss::Renderer) {
    if (web_view_) web_view_->reload();
    return;
  }
  // The browser process is gone with every web view it had: a new environment, a new web view,
  // and the start address in it.
  web_view_.reset();
  // Must come before make_web_view, which would otherwise ask for a runtime while the shell still
  // held the one whose process has ended.
  shell_.web_runtime_lost();
  // Makes web_view_ready open the start address as soon as the new view arrives. Clearing the
  // failed address below also disarms a retry timer still pending, since retry_load returns when
  // there is none.
  load_requested_ = true;
  failed_uri_.clear();
  failure_shown_ = false;
  if (auto started = make_web_view(); !started) shell_.web_view_failed(started.error());
}

void Win32Window::close_at_exit() noexcept {
  // Hides the window without destroying it, so no Destroyed event comes from here.
  if (alive()) ShowWindow(hwnd_, SW_HIDE);
}

Caller Win32Window::caller() const {
  Caller caller;
  // A window carries one web view, so the same label serves for both.
  caller.window_label = spec_.label;
  caller.webview_label = spec_.label;
  if (web_view_) caller.document_url = web_view_->document_url();
  // Judged from the address the view reports now, so the answer changes when the window moves to a
  // document elsewhere.
  caller.local = is_local_document(caller.document_url);
  caller.document = committed_document_;
  return caller;
}

void Win32Window::run_script(const std::string& script) noexcept {
  // A script that arrives before the view exists or after the window is destroyed is dropped, not
  // kept for later.
  if (web_view_ && alive()) web_view_->run_script(script);
}

// ---- Queries and operations -----------------------------------------------------------------

template <class T>
Result<T> Win32Window::on_main(std::function<Result<T>()> fn) const {
  // The callables passed here test alive() inside their own body, because the window can be
  // destroyed while a call waits its turn in the queue. A test made before queueing would prove
  // nothing.
  return shell_.queue().call<T>(fn);
}

Result<Size> Win32Window::inner_size() const {
  return on_main<Size>([this]() -> Result<Size> {
    if (!alive()) return window_gone();
    RECT r{};
    GetClientRect(hwnd_, &r);
    return rect_of(r).size;
  });
}

Result<Size> Win32Window::outer_size() const {
  return on_main<Size>([this]() -> Result<Size> {
    if (!alive()) return window_gone();
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return rect_of(r).size;
  });
}

Result<Position> Win32Window::inner_position() const {
  return on_main<Position>([this]() -> Result<Position> {
    if (!alive()) return window_gone();
    POINT origin{0, 0};
    // Maps the client area's top-left corner to screen coordinates, so the caption and borders are
    // not part of the answer.
    ClientToScreen(hwnd_, &origin);
    return Position{origin.x, origin.y};
  });
}

Result<Position> Win32Window::outer_position() const {
  return on_main<Position>([this]() -> Result<Position> {
    if (!alive()) return window_gone();
    RECT r{};
    GetWindowRect(hwnd_, &r);
    return Position{r.left, r.top};
  });
}

Result<bool> Win32Window::is_maximized() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    // A hidden window with a maximise still waiting counts as maximised, because that is the state
    // show() will give it.
    return IsZoomed(hwnd_) != FALSE || (maximize_when_shown_ && !IsWindowVisible(hwnd_));
  });
}

Result<bool> Win32Window::is_minimized() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return IsIconic(hwnd_) != FALSE;
  });
}

Result<bool> Win32Window::is_visible() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return IsWindowVisible(hwnd_) != FALSE;
  });
}

Result<bool> Win32Window::is_decorated() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    // WS_CAPTION consists of two bits, one of them WS_BORDER. Both have to be present; a test
    // against zero would also accept a window with only a border.
    return (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_CAPTION) == WS_CAPTION;
  });
}

Result<bool> Win32Window::is_fullscreen() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return fullscreen_;
  });
}

Result<bool> Win32Window::is_focused() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    // Keyboard focus usually sits in the web view's child window, so the foreground top-level
    // window is compared instead.
    return GetForegroundWindow() == hwnd_;
  });
}

Result<bool> Win32Window::is_resizable() const {
  return on_main<bool>([this]() -> Result<bool> {
    if (!alive()) return window_gone();
    return (GetWindowLongPtrW(hwnd_, GWL_STYLE) & WS_THICKFRAME) != 0;
  });
}

Result<std::string> Win32Window::title() const {
  return on_main<std::string>([this]() -> Result<std::string> {
    if (!alive()) return window_gone();
    // One extra character leaves room for the terminator, and the resize to the copied count
    // removes it again: "Mail" needs a buffer of 5 and ends as 4.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return narrow(text);
  });
}

Result<double> Win32Window::scale_factor() const {
  return on_main<double>([this]() -> Result<double> {
    if (!alive()) return window_gone();
    return scale_for_dpi(dpi());
  });
}

Result<std::vector<Monitor>> Win32Window::available_monitors() const {
  // Does not touch the HWND, so there is no alive() check and the answer is still given after the
  // window is destroyed.
  return on_main<std::vector<Monitor>>([]() -> Result<std::vector<Monitor>> {
    std::vector<HMONITOR> handles;
    EnumDisplayMonitors(
        nullptr, nullptr,
        [](HMONITOR monitor, HDC, LPRECT, LPARAM list) noexcept -> BOOL {
          try {
            reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
          } catch (...) {
            // An exception must not pass through the system's enumeration code. Returning FALSE
            // stops the enumeration, and the monitors collected so far are still reported.
            trace::dropped("win32_window: available_monitors");
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&handles));
    std::vector<Monitor> out;
    for (HMONITOR monitor : handles) out.push_back(monitor_record(monitor));
    return out;
  });
}

Result<std::optional<Monitor>> Win32Window::current_monitor() const {
  return on_main<std::optional<Monitor>>([this]() -> Result<std::optional<Monitor>> {
    if (!alive()) return window_gone();
    // A window that lies outside all monitors gives an empty optional here, not the nearest
    // monitor.
    HMONITOR monitor = MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL);
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_record(monitor)};
  });
}

Result<std::optional<Monitor>> Win32Window::primary_monitor() const {
  return on_main<std::optional<Monitor>>([]() -> Result<std::optional<Monitor>> {
    HMONITOR monitor = primary_hmonitor();
    if (!monitor) return std::optional<Monitor>{};
    return std::optional<Monitor>{monitor_record(monitor)};
  });
}

Result<void> Win32Window::set_decorations(bool decorated) {
  return on_main<void>([this, decorated]() -> Result<void> {
    if (!alive()) return window_gone();
    LONG_PTR style = GetWindowLongPtrW(hwnd_, GWL_STYLE);
    // WS_THICKFRAME is among these bits, so removing the decorations also makes is_resizable
    // answer false, and restoring them makes it true again.
    constexpr LONG_PTR frame =
        WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
    style = decorated ? (style | frame) : (style & ~frame);
    SetWindowLongPtrW(hwnd_, GWL_STYLE, style);
    // The system caches the frame, so a style change shows only after SWP_FRAMECHANGED. The outer
    // rectangle stays the same; the client area grows or shrinks by the frame.
    SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                 SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    return {};
  });
}

Result<void> Win32Window::set_inner_size(Size size) {
  return on_main<void>([this, size]() -> Result<void> {
    if (!alive()) return window_gone();
    Size client = size;
    // The request is in physical pixels but the minimum is logical, so it is scaled first: at 1.5
    // a minimum width of 400 becomes 600, and a request for 500 is raised to that.
    if (spec_.min_inner_size) {
      const Size minimum = scale_size(*spec_.min_inner_size, scale_for_dpi(dpi()));
      client.width = std::max(client.width, minimum.width);
      client.height = std::max(client.height, minimum.height);
    }
    const Size outer = outer_for_client(client);
    if (!SetWindowPos(hwnd_, nullptr, 0, 0, static_cast<int>(outer.width),
                      static_cast<int>(outer.height), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return last_error("SetWindowPos");
    }
    return {};
  });
}

Result<void> Win32Window::set_outer_position(Position position) {
  return on_main<void>([this, position]() -> Result<void> {
    if (!alive()) return window_gone();
    // These are physical virtual-screen coordinates; negative values are valid for monitors to the
    // left of or above the primary one.
    if (!SetWindowPos(hwnd_, nullptr, position.x, position.y, 0, 0,
                      SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      return last_error("SetWindowPos");
    }
    return {};
  });
}

Result<void> Win32Window::maximize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    // SW_MAXIMIZE also shows the window; a hidden one stays hidden until it is shown.
    if (!IsWindowVisible(hwnd_)) {
      maximize_when_shown_ = true;
      return {};
    }
    ShowWindow(hwnd_, SW_MAXIMIZE);
    return {};
  });
}

Result<void> Win32Window::toggle_maximize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (!IsWindowVisible(hwnd_)) {
      // Before the first showing, only the wish is flipped: maximize followed by toggle_maximize
      // lets the window appear at its normal size.
      maximize_when_shown_ = !maximize_when_shown_;
      return {};
    }
    ShowWindow(hwnd_, IsZoomed(hwnd_) ? SW_RESTORE : SW_MAXIMIZE);
    return {};
  });
}

Result<void> Win32Window::unminimize() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    // The check matters because SW_RESTORE would also take a maximised window back to its normal
    // size.
    if (IsIconic(hwnd_)) ShowWindow(hwnd_, SW_RESTORE);
    return {};
  });
}

Result<void> Win32Window::set_fullscreen(bool fullscreen) {
  return on_main<void>([this, fullscreen]() -> Result<void> {
    if (!alive()) return window_gone();
    // Entering twice would save the fullscreen geometry over the placement meant for the way back.
    if (fullscreen == fullscreen_) return {};
    if (fullscreen) {
      placement_before_fullscreen_.length = sizeof(WINDOWPLACEMENT);
      GetWindowPlacement(hwnd_, &placement_before_fullscreen_);
      style_before_fullscreen_ = GetWindowLongPtrW(hwnd_, GWL_STYLE);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONEAREST), &info);
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style_before_fullscreen_ & ~WS_OVERLAPPEDWINDOW);
      // Covers the full monitor rectangle rather than the work area, so the taskbar's strip is
      // included.
      SetWindowPos(hwnd_, HWND_TOP, info.rcMonitor.left, info.rcMonitor.top,
                   info.rcMonitor.right - info.rcMonitor.left,
                   info.rcMonitor.bottom - info.rcMonitor.top,
                   SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
      // The frame style returns before the placement, so the saved geometry is applied to a framed
      // window. The last call moves nothing; it makes the system recompute the frame.
      SetWindowLongPtrW(hwnd_, GWL_STYLE, style_before_fullscreen_);
      SetWindowPlacement(hwnd_, &placement_before_fullscreen_);
      SetWindowPos(hwnd_, nullptr, 0, 0, 0, 0,
                   SWP_FRAMECHANGED | SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER);
    }
    fullscreen_ = fullscreen;
    return {};
  });
}

Result<void> Win32Window::show() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    // Shown in the state it is in: never SW_SHOWNORMAL, which would restore a maximised window.
    const bool maximize = std::exchange(maximize_when_shown_, false);
    if (!IsWindowVisible(hwnd_)) ShowWindow(hwnd_, maximize ? SW_SHOWMAXIMIZED : SW_SHOW);
    // The maximised geometry has arrived (synchronously, inside ShowWindow).
    auto waiters = std::move(settle_waiters_);
    settle_waiters_.clear();
    // The callbacks run from a local list, so one that calls when_settled again cannot alter the
    // vector being walked.
    for (auto& waiter : waiters) {
      if (waiter) waiter();
    }
    return {};
  });
}

Result<void> Win32Window::set_focus() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    SetForegroundWindow(hwnd_);
    // Giving the frame the focus sends WM_SETFOCUS, and the handler for that passes it on to the
    // web view.
    SetFocus(hwnd_);
    return {};
  });
}

Result<void> Win32Window::toggle_devtools() {
  return on_main<void>([this]() -> Result<void> {
    if (!alive()) return window_gone();
    if (!web_view_) return make_error("this window has no web view");
    web_view_->toggle_devtools();
    return {};
  });
}

void Win32Window::on_event(EventHandler handler) {
  // The list is guarded by its own mutex, so registering a handler does not go through the main
  // queue.
  std::lock_guard lock(handlers_mutex_);
  handlers_.push_back(std::move(handler));
}

void Win32Window::when_settled(std::function<void()> done) {
  // The lambda is copied into a std::function and its captures are const. Holding the callback
  // through a shared pointer lets the body move it into the waiting list.
  auto waiter = std::make_shared<std::function<void()>>(std::move(done));
  (void)on_main<void>([this, waiter]() -> Result<void> {
    // For a destroyed window the callback is dropped without being called, just as WM_DESTROY
    // drops those already waiting.
    if (!alive()) return {};
    // Every call has taken effect before it returned, except a maximise that waits for the
    // window to be shown.
    if (maximize_when_shown_ && !IsWindowVisible(hwnd_)) {
      settle_waiters_.push_back(std::move(*waiter));
    } else if (*waiter) {
      (*waiter)();
    }
    return {};
  });
}

void Win32Window::emit(const WindowEvent& event) noexcept {
  std::vector<EventHandler> handlers;
  try {
    std::lock_guard lock(handlers_mutex_);
    // Handlers run from a copy, outside the lock, so one may call on_event without blocking
    // itself. A handler added during an event hears the next one.
    handlers = handlers_;
  } catch (...) {
    trace::dropped("win32_window: emit");
    return;
  }
  for (const auto& handler : handlers) {
    try {
      handler(*this, event);
    } catch (...) {
      trace::dropped("win32_window: window event handler");
      // A handler's failure stays with the handler; the others still hear the event.
    }
  }
}

// ---- Window procedure -----------------------------------------------------------------------

LRESULT CALLBACK Win32Window::window_proc(HWND hwnd, UINT message, WPARAM wparam,
                                          LPARAM lparam) noexcept {
  // Creation passes the object in, and hwnd_ is set here because handle() needs it before
  // CreateWindowExW returns. Messages that come even earlier find no pointer and take the default
  // path.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, message, wparam, lparam);
  return self->handle(message, wparam, lparam);
}

LRESULT Win32Window::handle(UINT message, WPARAM wparam, LPARAM lparam) noexcept {
  // WM_NCDESTROY clears hwnd_, yet the default procedure at the end still needs the handle, hence
  // the copy.
  HWND const hwnd = hwnd_;
  switch (message) {
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
      // No upper limit: the system's default would cap the window at the screen's size.
      info->ptMaxTrackSize.x = kLargestSide;
      info->ptMaxTrackSize.y = kLargestSide;
      if (spec_.min_inner_size) {
        // The configured minimum is a logical client size, while the system wants the outer size
        // in physical pixels, so it is scaled and the frame added.
        const Size outer =
            outer_for_client(scale_size(*spec_.min_inner_size, scale_for_dpi(dpi())));
        info->ptMinTrackSize.x = static_cast<LONG>(outer.width);
        info->ptMinTrackSize.y = static_cast<LONG>(outer.height);
      }
      return 0;
    }
    case WM_DPICHANGED: {
      // The system's suggestion keeps the window's logical size on the new monitor.
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      // The resize brings a WM_SIZE in turn, and that is where the web view gets its new bounds.
      SetWindowPos(hwnd_, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_SIZE: {
      // A minimised window's page is hidden (document.visibilityState), as in a browser.
      if (wparam == SIZE_MINIMIZED) {
        if (web_view_) web_view_->set_visible(false);
        // Leaves before last_size_ is touched, so minimising emits no Resized, and neither does
        // restoring to the same size.
        return 0;
      }
      RECT client{};
      GetClientRect(hwnd_, &client);
      if (web_view_) {
        web_view_->set_bounds(client);
        web_view_->set_visible(true);
      }
      const Size size = rect_of(client).size;
      if (last_size_ != size) {
        last_size_ = size;
        emit(WindowEvent{WindowEventKind::Resized, size, {}});
      }
      return 0;
    }
    case WM_MOVE: {
      if (web_view_) web_view_->parent_moved();
      // A minimised window is parked at coordinates far off the screen, which must not be reported
      // as a move.
      if (IsIconic(hwnd_)) return 0;
      RECT frame{};
      GetWindowRect(hwnd_, &frame);
      const Position position{frame.left, frame.top};
      if (last_position_ != position) {
        last_position_ = position;
        emit(WindowEvent{WindowEventKind::Moved, {}, position});
      }
      return 0;
    }
    case WM_ACTIVATE:
      // Only the low word holds the activation state; the high word tells whether the window is
      // minimised.
      emit(WindowEvent{
          LOWORD(wparam) == WA_INACTIVE ? WindowEventKind::Unfocused : WindowEventKind::Focused,
          {},
          {}});
      break;
    case WM_TIMER:
      if (wparam == kRetryTimer) {
        retry_load();
        return 0;
      }
      break;
    case WM_SETFOCUS:
      if (web_view_) web_view_->focus();
      return 0;
    case WM_CLOSE:
      // Handlers hear of the close while the window still exists. Their outcome is not consulted,
      // so the default procedure goes on to destroy it.
      emit(WindowEvent{WindowEventKind::CloseRequested, {}, {}});
      break;  // the default procedure destroys the window
    case WM_DESTROY: {
      if (destroyed_) return 0;
      // Set first, so that a repeated WM_DESTROY returns at once and the message hook drops
      // whatever the page still sends.
      destroyed_ = true;
      // Keep the window object alive while its hooks run and the shell forgets it.
      std::shared_ptr<Win32Window> keep;
      try {
        keep = shared_from_this();
      } catch (...) {
        trace::dropped("win32_window: handle");
      }
      if (web_view_) web_view_->close();
      settle_waiters_.clear();  // dropped unsent: nothing more will settle
      emit(WindowEvent{WindowEventKind::Destroyed, {}, {}});
      shell_.window_destroyed(spec_.label);
      return 0;
    }
    case WM_NCDESTROY:
      SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
      hwnd_ = nullptr;
      break;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

}  // namespace brevanto::shell::win32
