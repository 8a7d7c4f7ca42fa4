// The local scheme through WebResourceRequested: the local page and the primary bridge path.
// The request's facts go to the shell (and on to the gate) during the event; the answer comes
// back later on the main thread and completes the event's deferral.
#include <shlwapi.h>

#include <span>
#include <utility>

#include "src/shell/win32/webview2_view_impl.h"

namespace brevanto::shell::win32 {

namespace {

using webview2::CoString;

// Reads a request body part by part, as far as the reader's caller wants.
BodyReader stream_reader(ComPtr<IStream> stream) {
  return
      [stream = std::move(stream)](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        if (!stream || buffer.empty()) return 0;
        ULONG read = 0;
        const HRESULT hr = stream->Read(buffer.data(), static_cast<ULONG>(buffer.size()), &read);
        if (FAILED(hr)) return std::nullopt;
        return static_cast<std::size_t>(read);
      };
}

std::wstring reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 204:
      return L"No Content";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 405:
      return L"Method Not Allowed";
    case 413:
      return L"Payload Too Large";
    case 415:
      return L"Unsupported Media Type";
    case 500:
      return L"Internal Server Error";
    default:
      return status < 400 ? L"OK" : L"Error";
  }
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The header text of an answer: each field once. The answer's media type is its Content-Type;
// a Content-Type among its other headers is not repeated (a page's Headers.get would join the
// two copies into a type no script recognises).
std::wstring response_header_text(const SchemeResponse& answer) {
  std::wstring lines;
  if (!answer.content_type.empty()) {
    lines += L"Content-Type: " + wide(answer.content_type) + L"\r\n";
  }
  for (const auto& header : answer.headers) {
    if (!answer.content_type.empty() && same_name(header.name, "Content-Type")) continue;
    lines += wide(header.name) + L": " + wide(header.value) + L"\r\n";
  }
  return lines;
}

}  // namespace

// The body is read during the hook's call, only as far as the gate wants it.
HRESULT WebView2View::Impl::on_web_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LocalSchemeRequest call;
  CoString text;
  if (SUCCEEDED(request->get_Uri(text.put()))) call.uri = text.utf8();
  if (SUCCEEDED(request->get_Method(text.put()))) call.method = text.utf8();
  if (call.method.empty()) call.method = "GET";
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
      SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
    BOOL has = FALSE;
    while (SUCCEEDED(iterator->get_HasCurrentHeader(&has)) && has) {
      CoString name;
      CoString value;
      if (SUCCEEDED(iterator->GetCurrentHeader(name.put(), value.put()))) {
        call.headers.push_back(HttpHeader{name.utf8(), value.utf8()});
      }
      BOOL more = FALSE;
      if (FAILED(iterator->MoveNext(&more)) || !more) break;
    }
  }
  ComPtr<IStream> content;
  if (SUCCEEDED(request->get_Content(content.put()))) call.read_body = stream_reader(content);

  ComPtr<ICoreWebView2Deferral> deferral;
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
  if (!hooks.scheme_request) {
    deferral->Complete();
    return S_OK;
  }
  auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
  auto respond = [held, deferral, environment = environment](SchemeResponse answer) {
    const std::wstring lines = response_header_text(answer);
    ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
        answer.body.empty() ? nullptr : answer.body.data(), static_cast<UINT>(answer.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer.status,
                                                         reason_phrase(answer.status).c_str(),
                                                         lines.c_str(), response.put()))) {
      held->put_Response(response.get());
    }
    deferral->Complete();
  };
  hooks.scheme_request(std::move(call), std::move(respond));
  return S_OK;
}

}  // namespace brevanto::shell::win32
