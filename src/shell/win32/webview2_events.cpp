// A web view's events: navigations, new windows, documents, the engine's processes and the
// secondary bridge path. Each handler answers the engine and returns; the shell's hooks never
// run a message loop of their own inside it (the hand-over to the user's programs, for one,
// runs from the main loop after the event is answered).
#include <optional>
#include <utility>

#include "src/shell/win32/webview2_view_impl.h"

namespace brevanto::shell::win32 {

namespace {

using webview2::CoString;
using webview2::make_callback;

// The failures that mean the service could not be reached; the others keep the engine's page
// (certificate errors) or are no failure at all (a navigation cancelled or replaced).
std::optional<LoadFailureKind> unreachable(COREWEBVIEW2_WEB_ERROR_STATUS status) {
  switch (status) {
    case COREWEBVIEW2_WEB_ERROR_STATUS_DISCONNECTED:
      return LoadFailureKind::Offline;
    case COREWEBVIEW2_WEB_ERROR_STATUS_HOST_NAME_NOT_RESOLVED:
      return LoadFailureKind::HostNotFound;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT:
    case COREWEBVIEW2_WEB_ERROR_STATUS_SERVER_UNREACHABLE:
      return LoadFailureKind::Refused;
    case COREWEBVIEW2_WEB_ERROR_STATUS_TIMEOUT:
      return LoadFailureKind::TimedOut;
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED:
    case COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_RESET:
    case COREWEBVIEW2_WEB_ERROR_STATUS_ERROR_HTTP_INVALID_SERVER_RESPONSE:
      return LoadFailureKind::Interrupted;
    default:
      return std::nullopt;
  }
}

// Which document asked for a new window: the frame the request came from, as far as the engine
// says (a frame with no parent is the top-level document). An engine that does not name it
// leaves the requester unknown, which is never handed over without the user's action.
Requester requester_of(ICoreWebView2NewWindowRequestedEventArgs* args) {
  ComPtr<ICoreWebView2NewWindowRequestedEventArgs3> named;
  if (FAILED(args->QueryInterface(IID_ICoreWebView2NewWindowRequestedEventArgs3,
                                  reinterpret_cast<void**>(named.put()))) ||
      !named) {
    return Requester::Unknown;
  }
  ComPtr<ICoreWebView2FrameInfo> frame;
  if (FAILED(named->get_OriginalSourceFrameInfo(frame.put())) || !frame) return Requester::Unknown;
  ComPtr<ICoreWebView2FrameInfo2> placed;
  if (FAILED(frame->QueryInterface(IID_ICoreWebView2FrameInfo2,
                                   reinterpret_cast<void**>(placed.put()))) ||
      !placed) {
    return Requester::Unknown;
  }
  ComPtr<ICoreWebView2FrameInfo> parent;
  if (FAILED(placed->get_ParentFrameInfo(parent.put()))) return Requester::Unknown;
  return parent ? Requester::Frame : Requester::TopLevelDocument;
}

}  // namespace

template <class Handler, class Args, class Add>
HRESULT WebView2View::Impl::subscribe_to(const IID& iid, HRESULT (Impl::*method)(Args*),
                                         const Add& add) {
  EventRegistrationToken token{};
  auto handler =
      make_callback<Handler>(iid, [weak = self, method](ICoreWebView2*, Args* args) -> HRESULT {
        const auto impl = weak.lock();
        if (!impl || impl->closed || !args) return S_OK;
        return (impl.get()->*method)(args);
      });
  return add(handler.get(), &token);
}

// Top-level navigations only: frames have their own event, which the shell leaves alone.
HRESULT WebView2View::Impl::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  BOOL user = FALSE;
  if (FAILED(args->get_IsUserInitiated(&user))) user = FALSE;
  bool refuse = true;  // a handler that cannot decide keeps the page where it is
  try {
    refuse = hooks.refuse_navigation &&
             hooks.refuse_navigation(uri.utf8(), user ? UserAction::Yes : UserAction::No);
  } catch (...) {
    trace::dropped("webview2: navigation starting");
  }
  if (refuse) args->put_Cancel(TRUE);
  return S_OK;
}

HRESULT WebView2View::Impl::on_new_window_requested(
    ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled with no new web view given: the page's request is denied.
  args->put_Handled(TRUE);
  CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  // A window opened with no address asks for a blank one.
  const std::string text = uri.utf8();
  auto parsed = url::Url::parse(text.empty() ? "about:blank" : text);
  if (!parsed || !hooks.new_window) return S_OK;
  NewWindowRequest request{std::move(parsed).value(), std::nullopt, std::nullopt};
  BOOL user = FALSE;
  if (SUCCEEDED(args->get_IsUserInitiated(&user)) && user) request.user_action = UserAction::Yes;
  request.requester = requester_of(args);
  ComPtr<ICoreWebView2WindowFeatures> features;
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL has = FALSE;
    UINT32 a = 0;
    UINT32 b = 0;
    if (SUCCEEDED(features->get_HasPosition(&has)) && has && SUCCEEDED(features->get_Left(&a)) &&
        SUCCEEDED(features->get_Top(&b))) {
      request.position = Position{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)};
    }
    if (SUCCEEDED(features->get_HasSize(&has)) && has && SUCCEEDED(features->get_Width(&a)) &&
        SUCCEEDED(features->get_Height(&b))) {
      request.size = Size{a, b};
    }
  }
  hooks.new_window(std::move(request));
  return S_OK;
}

HRESULT WebView2View::Impl::on_content_loading(ICoreWebView2ContentLoadingEventArgs*) {
  if (hooks.document_started) hooks.document_started();
  return S_OK;
}

HRESULT WebView2View::Impl::on_navigation_completed(
    ICoreWebView2NavigationCompletedEventArgs* args) {
  if (!hooks.navigation_completed) return S_OK;
  BOOL success = FALSE;
  if (FAILED(args->get_IsSuccess(&success))) return S_OK;
  std::optional<LoadFailureKind> failure;
  if (!success) {
    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    if (FAILED(args->get_WebErrorStatus(&status))) return S_OK;
    failure = unreachable(status);
    if (!failure) return S_OK;
  }
  CoString source;
  if (FAILED(web_view->get_Source(source.put()))) return S_OK;
  hooks.navigation_completed(source.utf8(), failure);
  return S_OK;
}

HRESULT WebView2View::Impl::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
  if (FAILED(args->get_ProcessFailedKind(&kind)) || !hooks.process_failed) return S_OK;
  switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
      // The engine has closed this web view for good.
      closed = true;
      hooks.process_failed(ProcessLoss::Browser);
      break;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
      hooks.process_failed(ProcessLoss::Renderer);
      break;
    default:
      break;  // a frame's renderer or a helper process: the engine carries on
  }
  return S_OK;
}

// The engine names neither the document that started a download nor a user action: the shell
// judges by the committed top-level document alone.
HRESULT WebView2View::Impl::on_download_starting(ICoreWebView2DownloadStartingEventArgs* args) {
  bool refuse = true;  // a handler that cannot decide starts nothing
  try {
    refuse = hooks.refuse_download && hooks.refuse_download();
  } catch (...) {
    trace::dropped("webview2: download starting");
  }
  if (refuse) args->put_Cancel(TRUE);
  return S_OK;
}

// The secondary bridge path. This event carries the top-level document's messages only (frames
// have their own event, which the shell does not listen to); the source is the address of the
// document that sent the message.
HRESULT WebView2View::Impl::on_web_message_received(
    ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  CoString message;
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
  // No tokens: the engine vouches that the sender is the top-level document it names, and the
  // gate holds that address to the web view's committed one.
  if (hooks.message) {
    hooks.message(message.utf8(),
                  SenderFacts{source.utf8(), FrameKind::TopLevel, std::nullopt, std::string()});
  }
  return S_OK;
}

Result<void> WebView2View::Impl::subscribe() {
  ICoreWebView2* view = web_view.get();
  HRESULT hr = subscribe_to<ICoreWebView2NavigationStartingEventHandler>(
      IID_ICoreWebView2NavigationStartingEventHandler, &Impl::on_navigation_starting,
      [view](auto* handler, auto* registration) {
        return view->add_NavigationStarting(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_NavigationStarting", hr);
  hr = subscribe_to<ICoreWebView2NewWindowRequestedEventHandler>(
      IID_ICoreWebView2NewWindowRequestedEventHandler, &Impl::on_new_window_requested,
      [view](auto* handler, auto* registration) {
        return view->add_NewWindowRequested(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_NewWindowRequested", hr);
  hr = subscribe_to<ICoreWebView2ContentLoadingEventHandler>(
      IID_ICoreWebView2ContentLoadingEventHandler, &Impl::on_content_loading,
      [view](auto* handler, auto* registration) {
        return view->add_ContentLoading(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_ContentLoading", hr);
  hr = subscribe_to<ICoreWebView2NavigationCompletedEventHandler>(
      IID_ICoreWebView2NavigationCompletedEventHandler, &Impl::on_navigation_completed,
      [view](auto* handler, auto* registration) {
        return view->add_NavigationCompleted(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_NavigationCompleted", hr);
  hr = subscribe_to<ICoreWebView2ProcessFailedEventHandler>(
      IID_ICoreWebView2ProcessFailedEventHandler, &Impl::on_process_failed,
      [view](auto* handler, auto* registration) {
        return view->add_ProcessFailed(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_ProcessFailed", hr);
  hr = subscribe_to<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler, &Impl::on_web_message_received,
      [view](auto* handler, auto* registration) {
        return view->add_WebMessageReceived(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_WebMessageReceived", hr);
  const std::wstring filter = wide(kLocalScheme) + L":*";
  hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hresult_error("AddWebResourceRequestedFilter", hr);
  hr = subscribe_to<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler, &Impl::on_web_resource_requested,
      [view](auto* handler, auto* registration) {
        return view->add_WebResourceRequested(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_WebResourceRequested", hr);
  // Downloads (an engine older than ICoreWebView2_4 has no such event and keeps its own ways).
  ComPtr<ICoreWebView2_4> downloads;
  if (SUCCEEDED(
          view->QueryInterface(IID_ICoreWebView2_4, reinterpret_cast<void**>(downloads.put()))) &&
      downloads) {
    ICoreWebView2_4* with_downloads = downloads.get();
    hr = subscribe_to<ICoreWebView2DownloadStartingEventHandler>(
        IID_ICoreWebView2DownloadStartingEventHandler, &Impl::on_download_starting,
        [with_downloads](auto* handler, auto* registration) {
          return with_downloads->add_DownloadStarting(handler, registration);
        });
    if (FAILED(hr)) return hresult_error("add_DownloadStarting", hr);
  }
  return {};
}

}  // namespace brevanto::shell::win32
