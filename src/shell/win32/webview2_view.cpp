// A web view's creation and the shell's calls into it.
#include <memory>
#include <utility>

#include "src/shell/win32/webview2.h"
#include "src/shell/win32/webview2_view_impl.h"

namespace brevanto::shell::win32 {

namespace {

using webview2::CoString;
using webview2::make_callback;

// The creation's steps after the controller: each page script once the one before it is in
// place, then the web view handed to `ready`.
struct Creation : std::enable_shared_from_this<Creation> {
  // Shared with the finished view. The event handlers hold it only weakly, so this reference keeps
  // it alive while the steps run.
  std::shared_ptr<WebView2View::Impl> impl;
  std::vector<std::wstring> scripts;
  // Index of the script being placed; it equals scripts.size() once none is left.
  std::size_t next = 0;
  WebView2View::Ready ready;
  HWND parent = nullptr;

  // Ends the creation at whatever step it reached. The controller is still null if the engine
  // never made one. Setting `closed` silences events already subscribed, and `ready` then gets the
  // error instead of a view.
  void fail(Error error) {
    if (impl->controller) impl->controller->Close();
    impl->closed = true;
    ready(std::move(error));
  }

  // Runs when the engine answers the request made in create(). Each step either hands over to
  // fail() and stops, or leads to the next.
  void controller_created(HRESULT hr, ICoreWebView2Controller* controller) {
    // A success code with no controller counts as a failure too, and is reported as E_POINTER.
    if (FAILED(hr) || !controller) {
      fail(make_error(
          "unable to create the WebView2 controller: " + hresult_text(FAILED(hr) ? hr : E_POINTER),
          static_cast<std::uint32_t>(FAILED(hr) ? hr : E_POINTER)));
      return;
    }
    impl->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
    // The answer comes asynchronously, so the parent may have been destroyed meanwhile. The
    // controller is stored first so that fail() can close it.
    if (!IsWindow(parent)) {
      fail(make_error("the window was closed before its web view was made"));
      return;
    }
    const HRESULT got = impl->controller->get_CoreWebView2(impl->web_view.put());
    if (FAILED(got) || !impl->web_view) {
      fail(hresult_error("ICoreWebView2Controller::get_CoreWebView2", got));
      return;
    }
    // Subscribing comes before any navigation, so the first page's events already reach the hooks.
    if (auto subscribed = impl->subscribe(); !subscribed) {
      fail(std::move(subscribed).error());
      return;
    }
    add_next_script();
  }

  // The first navigation waits for every page script.
  void add_next_script() {
    while (next < scripts.size() && scripts[next].empty()) ++next;
    // Empty scripts are skipped. With {"a", "", "b"}, index 0 is placed, its completion moves
    // `next` to 1, the loop skips to 2, and the completion after "b" makes it 3, which ends the
    // chain.
    if (next == scripts.size()) {
      ready(std::unique_ptr<WebView2View>(new WebView2View(impl)));
      return;
    }
    using Handler = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
    // The handler's shared reference keeps this object alive until the engine answers.
    auto completed = make_callback<Handler>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        [self = shared_from_this()](HRESULT hr, LPCWSTR) -> HRESULT {
          if (FAILED(hr)) {
            self->fail(make_error("unable to place the page scripts: " + hresult_text(hr),
                                  static_cast<std::uint32_t>(hr)));
          } else {
            ++self->next;
            self->add_next_script();
          }
          return S_OK;
        });
    // The engine runs these in every frame; the scripts themselves return at once outside the
    // top-level document.
    const HRESULT hr =
        impl->web_view->AddScriptToExecuteOnDocumentCreated(scripts[next].c_str(), completed.get());
    // The request was refused at once, so the failure is reported here and not by the handler.
    if (FAILED(hr)) fail(hresult_error("AddScriptToExecuteOnDocumentCreated", hr));
  }
};

}  // namespace

WebView2View::WebView2View(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView2View::~WebView2View() { close(); }

// An error returned here means the request could not be started, and `ready` is not called by this
// function. After a success the outcome arrives through `ready`.
Result<void> WebView2View::create(WebView2Runtime& runtime, HWND parent,
                                  const std::vector<std::string>& page_scripts, Hooks hooks,
                                  Ready ready) {
  auto creation = std::make_shared<Creation>();
  creation->impl = std::make_shared<Impl>();
  // Must be set before subscribe(), which copies it into each handler; an empty one would make
  // every event look as if the view were gone.
  creation->impl->self = creation->impl;
  creation->impl->environment = ComPtr<ICoreWebView2Environment>::retain(runtime.environment());
  creation->impl->hooks = std::move(hooks);
  for (const auto& script : page_scripts) creation->scripts.push_back(wide(script));
  creation->ready = std::move(ready);
  creation->parent = parent;

  auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [creation](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        creation->controller_created(hr, controller);
        return S_OK;
      });
  const HRESULT hr =
      creation->impl->environment->CreateCoreWebView2Controller(parent, completed.get());
  if (FAILED(hr)) {
    return make_error("unable to create the WebView2 controller: " + hresult_text(hr),
                      static_cast<std::uint32_t>(hr));
  }
  return {};
}

// A view is built only after its controller and web view exist, so checking `closed` is enough
// here and in the calls below.
void WebView2View::set_bounds(const RECT& bounds) noexcept {
  if (!impl_->closed) impl_->controller->put_Bounds(bounds);
}

void WebView2View::parent_moved() noexcept {
  if (!impl_->closed) impl_->controller->NotifyParentWindowPositionChanged();
}

void WebView2View::set_visible(bool visible) noexcept {
  if (!impl_->closed) impl_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::focus() noexcept {
  if (!impl_->closed) impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

// Success means only that the engine accepted the request; how the load ended comes through the
// navigation_completed hook.
Result<void> WebView2View::navigate(const std::string& uri) {
  if (impl_->closed) return make_error("the web view is closed");
  const HRESULT hr = impl_->web_view->Navigate(wide(uri).c_str());
  if (FAILED(hr)) return hresult_error("ICoreWebView2::Navigate", hr);
  return {};
}

Result<void> WebView2View::show_page(const std::string& html) {
  if (impl_->closed) return make_error("the web view is closed");
  const HRESULT hr = impl_->web_view->NavigateToString(wide(html).c_str());
  if (FAILED(hr)) return hresult_error("ICoreWebView2::NavigateToString", hr);
  return {};
}

void WebView2View::reload() noexcept {
  if (!impl_->closed) impl_->web_view->Reload();
}

void WebView2View::run_script(const std::string& script) noexcept {
  if (impl_->closed) return;
  // Converting the text can throw, which would end the program if it left a noexcept function. The
  // script's result is not asked for.
  try {
    impl_->web_view->ExecuteScript(wide(script).c_str(), nullptr);
  } catch (...) {
    trace::dropped("webview2: run_script");
  }
}

// An empty string means the view is closed or the engine gave no address.
std::string WebView2View::document_url() const {
  if (impl_->closed) return {};
  CoString source;
  if (FAILED(impl_->web_view->get_Source(source.put()))) return {};
  return source.utf8();
}

void WebView2View::toggle_devtools() noexcept {
  if (!impl_->closed) impl_->web_view->OpenDevToolsWindow();
}

// Can be called repeatedly, and the destructor relies on that. It does nothing further once the
// browser process has exited, since that event sets `closed` too.
void WebView2View::close() noexcept {
  if (!impl_ || impl_->closed) return;
  // Set before the controller closes, so events raised during Close() are ignored.
  impl_->closed = true;
  if (impl_->controller) impl_->controller->Close();
}

}  // namespace brevanto::shell::win32
