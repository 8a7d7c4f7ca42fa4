// The state of one web view, shared by webview2_view.cpp (creation and calls),
// webview2_events.cpp and webview2_scheme.cpp. Internal to src/shell/win32.
#pragma once

#include <WebView2.h>

#include "src/shell/win32/webview2.h"
#include "src/shell/win32/webview2_com.h"

namespace brevanto::shell::win32 {

struct WebView2View::Impl {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> web_view;
  Hooks hooks;
  bool closed = false;

  // Subscribes the event handlers to the web view's events and places the local scheme's
  // filter (webview2_events.cpp).
  [[nodiscard]] Result<void> subscribe();

  // Event handlers (webview2_events.cpp, webview2_scheme.cpp). Each answers the engine's event
  // and returns: whatever the shell does about it beyond the answer runs later, from the main
  // loop. Nothing thrown leaves them (CallbackImpl::Invoke).
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_content_loading(ICoreWebView2ContentLoadingEventArgs* args);
  HRESULT on_navigation_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
  HRESULT on_web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
  HRESULT on_download_starting(ICoreWebView2DownloadStartingEventArgs* args);

 private:
  // Connects one event of the web view to one of the handlers above. The handler holds the
  // web view's state weakly: an event after the view was dropped is answered with nothing.
  template <class Handler, class Args, class Add>
  HRESULT subscribe_to(const IID& iid, HRESULT (Impl::*method)(Args*), const Add& add);

 public:
  std::weak_ptr<Impl> self;
};

}  // namespace brevanto::shell::win32
