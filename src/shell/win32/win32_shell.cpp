#include "src/shell/win32/win32_shell.h"

#include <shellscalingapi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

#include "manifest/app_manifest.h"
#include "src/base/trace.h"
#include "src/shell/answer_handoff.h"
#include "src/shell/win32/win32_window.h"

namespace brevanto::shell::win32 {

namespace {

// The ready event: posted once when the loop starts, so that it is the loop's first work.
constexpr UINT kReadyMessage = WM_APP + 2;

bool register_class(const wchar_t* name, WNDPROC procedure) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  window_class.lpszClassName = name;
  return RegisterClassExW(&window_class) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

void set_per_monitor_dpi_awareness() noexcept {
  static const bool done = [] {
    if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
      using SetContextFn = BOOL(WINAPI*)(HANDLE);
      const auto set_context = reinterpret_cast<SetContextFn>(
          reinterpret_cast<void*>(GetProcAddress(user, "SetProcessDpiAwarenessContext")));
      // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first per-monitor mode.
      if (set_context && (set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-4))) ||
                          set_context(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-3))))) {
        return true;
      }
    }
    if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
      using SetAwarenessFn = HRESULT(WINAPI*)(PROCESS_DPI_AWARENESS);
      const auto set_awareness = reinterpret_cast<SetAwarenessFn>(
          reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")));
      if (set_awareness && SUCCEEDED(set_awareness(PROCESS_PER_MONITOR_DPI_AWARE))) return true;
    }
    return SetProcessDPIAware() != FALSE;
  }();
  (void)done;
}

Win32Shell::Win32Shell(ShellConfig config, WebEngine engine)
    : ShellCore(std::move(config)), engine_(engine) {}

Win32Shell::~Win32Shell() {
  network_watch_.reset();
  brevanto::win32::set_main_thread_poster(0, {});
  release_windows();
  runtime_.reset();
  if (event_target_) SetWindowLongPtrW(event_target_.get(), GWLP_USERDATA, 0);
  if (com_initialised_) CoUninitialize();
}

Result<void> Win32Shell::start() {
  // The main thread is the web engine's UI thread, which must be a single-threaded apartment;
  // it joins one before any other thread of the program can make it part of the process's
  // multithreaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return hresult_error("CoInitializeEx (single-threaded apartment)", com);
  com_initialised_ = true;
  if (!register_class(kEventTargetClass, event_target_proc) ||
      !register_class(kWindowClass, Win32Window::window_proc)) {
    return last_error("RegisterClassExW");
  }
  // A hidden top-level window (not a message-only one): the session's end is announced to
  // top-level windows only.
  event_target_.reset(CreateWindowExW(0, kEventTargetClass, L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                                      nullptr, GetModuleHandleW(nullptr), nullptr));
  if (!event_target_) return last_error("CreateWindowExW (event target)");
  SetWindowLongPtrW(event_target_.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  queue_.set_target(event_target_.get());
  // Hand-overs to the user's programs asked for on the main thread run from the queue, after
  // the web engine's event that asked for them has been answered.
  brevanto::win32::set_main_thread_poster(GetCurrentThreadId(), [this](std::function<void()> task) {
    return queue_.post(std::move(task));
  });
  if (engine_ == WebEngine::WebView2) {
    network_watch_ = std::make_unique<NetworkWatch>(
        [this](std::function<void()> task) { return queue_.post(std::move(task)); },
        [this] {
          for (const auto& window : windows()) static_cast<Win32Window&>(*window).network_changed();
        });
  }
  return start_services();
}

Result<void> Win32Shell::with_web_runtime(RuntimeReady ready) {
  if (runtime_) {
    // Still from the loop, as a new environment's would be.
    if (!queue_.post([this, ready = std::move(ready)] {
          if (runtime_) {
            ready(runtime_.get());
          } else {
            (void)with_web_runtime(ready);
          }
        })) {
      return make_error("the event loop has ended");
    }
    return {};
  }
  runtime_waiters_.push_back(std::move(ready));
  if (runtime_pending_) return {};
  WebView2Runtime::Settings settings;
  settings.user_data_folder = wide(config_.browsing_data_folder);
  if (config_.manifest) {
    for (const auto& origin :
         {config_.manifest->origins.app, config_.manifest->origins.second_mail}) {
      if (!origin.empty()) settings.scheme_origins.push_back(wide(origin));
    }
  }
  auto started =
      WebView2Runtime::create(settings, [this](Result<std::unique_ptr<WebView2Runtime>> created) {
        runtime_pending_ = false;
        auto waiters = std::move(runtime_waiters_);
        runtime_waiters_.clear();
        if (ended_) return;
        if (!created) {
          for (auto& waiter : waiters) waiter(created.error());
          return;
        }
        runtime_ = std::move(created).value();
        for (auto& waiter : waiters) {
          if (runtime_) waiter(runtime_.get());
        }
      });
  if (!started) {
    runtime_waiters_.clear();
    return std::move(started).error();
  }
  runtime_pending_ = true;
  return {};
}

void Win32Shell::web_runtime_lost() noexcept { runtime_.reset(); }

void Win32Shell::web_view_failed(const Error& error) noexcept {
  if (ended_) return;
  if (config_.setup_failed) config_.setup_failed(error);
  std::fprintf(stderr, "setup failed: %s\n", error.message.c_str());
  std::abort();
}

void Win32Shell::end() noexcept {
  ended_ = true;
  exit_path();
}

void Win32Shell::handle_scheme_request(Win32Window& window, LocalSchemeRequest request,
                                       std::function<void(SchemeResponse)> respond) noexcept {
  try {
    LocalRequestHead head{std::move(request.method), request_path_of(request.uri),
                          std::move(request.headers)};
    AnswerHandoff handoff(queue_, respond);
    gate().handle_request(std::move(head), request.read_body, window.caller(), handoff.respond());
    handoff.await_briefly(pool_);
  } catch (...) {
    trace::dropped("win32_shell: local-scheme request");
    // Nothing crosses into the web engine; the request is answered with a failure if it can be.
    try {
      SchemeResponse failure;
      failure.status = 500;
      respond(std::move(failure));
    } catch (...) {
    }
  }
}

Result<std::shared_ptr<Window>> Win32Shell::build_window(WindowSpec spec) {
  auto created = std::make_shared<Win32Window>(*this, std::move(spec));
  if (auto built = created->build(); !built) return std::move(built).error();
  return std::shared_ptr<Window>(std::move(created));
}

void Win32Shell::start_loading(Window& window) {
  static_cast<Win32Window&>(window).start_loading();
}

void Win32Shell::run_script_in(Window& window, std::string script) {
  static_cast<Win32Window&>(window).run_script(script);
}

std::uint64_t Win32Shell::committed_document(const Window& window) const {
  return static_cast<const Win32Window&>(window).committed_document();
}

void Win32Shell::close_at_exit(Window& window) noexcept {
  static_cast<Win32Window&>(window).close_at_exit();
}

void Win32Shell::request_exit() noexcept { PostQuitMessage(0); }

LRESULT CALLBACK Win32Shell::event_target_proc(HWND hwnd, UINT message, WPARAM wparam,
                                               LPARAM lparam) noexcept {
  auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self) {
    switch (message) {
      case kDrainMessage:
        self->queue_.drain();
        return 0;
      case kReadyMessage:
        self->run_setup();
        return 0;
      case WM_ENDSESSION:
        // The session ends: the system may end the process as soon as this returns, so the
        // exit path runs here; the loop then ends with nothing left to do.
        if (wparam) {
          self->end();
          PostQuitMessage(0);
        }
        return 0;
      default:
        break;
    }
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

int Win32Shell::run() {
  PostMessageW(event_target_.get(), kReadyMessage, 0, 0);
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  end();
  return 0;
}

Result<std::shared_ptr<WindowShell>> build_win32_shell(ShellConfig config, WebEngine engine) {
  set_per_monitor_dpi_awareness();
  auto shell = std::make_shared<Win32Shell>(std::move(config), engine);
  if (auto started = shell->start(); !started) return std::move(started).error();
  return std::shared_ptr<WindowShell>(std::move(shell));
}

}  // namespace brevanto::shell::win32

namespace brevanto::shell {

void prepare_engine_process() noexcept {
  // WebView2 takes its choices from its environment options, made where it is created.
}

Result<std::shared_ptr<WindowShell>> build_shell(ShellConfig config) {
  return win32::build_win32_shell(std::move(config), win32::WebEngine::WebView2);
}

}  // namespace brevanto::shell
