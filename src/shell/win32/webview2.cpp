#include "src/shell/win32/webview2.h"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <atomic>
#include <cstring>
#include <utility>

// COM objects are destroyed by their own Release, as the final class they are, never through
// an interface pointer: the interfaces' lack of a virtual destructor is by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brevanto::shell::win32 {

namespace {

// ---- COM plumbing ---------------------------------------------------------------------------

// A completion or event handler whose Invoke calls a function. Nothing thrown crosses Invoke.
template <class Interface, class Signature>
class CallbackImpl;

template <class Interface, class Class, class... Args>
class CallbackImpl<Interface, HRESULT (Class::*)(Args...)> final : public Interface {
 public:
  using Function = std::function<HRESULT(Args...)>;
  CallbackImpl(const IID& iid, Function function) : iid_(iid), function_(std::move(function)) {}
  virtual ~CallbackImpl() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return function_(args...);
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  IID iid_;
  Function function_;
  std::atomic<ULONG> references_{1};
};

template <class Interface>
using Callback = CallbackImpl<Interface, decltype(&Interface::Invoke)>;

template <class Interface, class Function>
ComPtr<Interface> make_callback(const IID& iid, Function&& function) {
  return ComPtr<Interface>::adopt(new Callback<Interface>(iid, std::forward<Function>(function)));
}

// A string the engine allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  [[nodiscard]] LPWSTR* put() noexcept {
    CoTaskMemFree(std::exchange(text_, nullptr));
    return &text_;
  }
  [[nodiscard]] std::string utf8() const { return text_ ? narrow(text_) : std::string(); }

 private:
  LPWSTR text_ = nullptr;
};

// A copy the engine takes over and frees with CoTaskMemFree.
LPWSTR co_copy(const std::wstring& text) noexcept {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The local scheme as the engine learns it: secure, with an authority ("local://localhost"),
// reachable from the application origins.
class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : name_(std::move(name)), origins_(std::move(origins)) {}
  virtual ~SchemeRegistration() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_ICoreWebView2CustomSchemeRegistration)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_copy(name_);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) {
      list[i] = co_copy(origins_[i]);
      if (!list[i]) {
        for (std::size_t j = 0; j < i; ++j) CoTaskMemFree(list[j]);
        CoTaskMemFree(list);
        return E_OUTOFMEMORY;
      }
    }
    *count = static_cast<UINT32>(origins_.size());
    *origins = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    if (count > 0 && !origins) return E_POINTER;
    try {
      origins_.assign(origins, origins + count);
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::wstring name_;
  std::vector<std::wstring> origins_;
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
  std::atomic<ULONG> references_{1};
};

// The environment options: the shell's browser arguments and the local scheme's registration.
// Everything else is the engine's default.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions,
                                 public ICoreWebView2EnvironmentOptions4 {
 public:
  EnvironmentOptions() = default;
  virtual ~EnvironmentOptions() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (IsEqualIID(riid, IID_ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
    return copy_out(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    return copy_in(arguments_, value);
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override {
    return copy_out(language_, value);
  }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    return copy_in(language_, value);
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return copy_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    return copy_in(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = single_sign_on_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override {
    single_sign_on_ = allow;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(
      UINT32* count, ICoreWebView2CustomSchemeRegistration*** registrations) override {
    if (!count || !registrations) return E_POINTER;
    *count = 0;
    *registrations = nullptr;
    if (schemes_.empty()) return S_OK;
    auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < schemes_.size(); ++i) {
      list[i] = schemes_[i].get();
      list[i]->AddRef();
    }
    *count = static_cast<UINT32>(schemes_.size());
    *registrations = list;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(
      UINT32 count, ICoreWebView2CustomSchemeRegistration** registrations) override {
    if (count > 0 && !registrations) return E_POINTER;
    try {
      schemes_.clear();
      for (UINT32 i = 0; i < count; ++i) {
        schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  static HRESULT copy_in(std::wstring& text, LPCWSTR value) {
    try {
      text = value ? value : L"";
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

  std::wstring arguments_;
  std::wstring language_;
  // The oldest runtime that offers every interface this shell uses (the SDK's own release).
  std::wstring target_version_ = L"144.0.3719.77";
  BOOL single_sign_on_ = FALSE;
  std::vector<ComPtr<ICoreWebView2CustomSchemeRegistration>> schemes_;
  std::atomic<ULONG> references_{1};
};

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// WebView2Loader.dll from the executable's own folder, where the installer puts it.
Result<UniqueModule> load_loader() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_error("GetModuleFileNameW");
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  path += L"WebView2Loader.dll";
  UniqueModule loader(LoadLibraryW(path.c_str()));
  if (!loader) return last_error("unable to load WebView2Loader.dll: LoadLibraryW");
  return loader;
}

std::vector<std::uint8_t> read_stream(IStream* stream) {
  std::vector<std::uint8_t> bytes;
  if (!stream) return bytes;
  std::uint8_t buffer[16384];
  for (;;) {
    ULONG read = 0;
    const HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
    if (FAILED(hr) || read == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + read);
    if (hr == S_FALSE) break;
  }
  return bytes;
}

std::wstring reason_phrase(int status) {
  switch (status) {
    case 200:
      return L"OK";
    case 400:
      return L"Bad Request";
    case 403:
      return L"Forbidden";
    case 404:
      return L"Not Found";
    case 413:
      return L"Payload Too Large";
    case 500:
      return L"Internal Server Error";
    default:
      return status < 400 ? L"OK" : L"Error";
  }
}

Error environment_error(HRESULT hr) {
  return make_error("unable to create the WebView2 environment: " + hresult_text(hr),
                    static_cast<std::uint32_t>(hr));
}

Error controller_error(HRESULT hr) {
  return make_error("unable to create the WebView2 controller: " + hresult_text(hr),
                    static_cast<std::uint32_t>(hr));
}

}  // namespace

bool pump_messages_until(const std::function<bool()>& done) {
  MSG message{};
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    if (got < 0) return false;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

// ---- Environment ----------------------------------------------------------------------------

WebView2Runtime::~WebView2Runtime() {
  environment_.reset();  // before the loader goes
}

Result<std::unique_ptr<WebView2Runtime>> WebView2Runtime::create(const Settings& settings) {
  std::unique_ptr<WebView2Runtime> runtime(new WebView2Runtime());
  auto loader = load_loader();
  if (!loader) return std::move(loader).error();
  runtime->loader_ = std::move(loader).value();
  const auto create_environment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(runtime->loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create_environment) {
    return last_error("GetProcAddress(CreateCoreWebView2EnvironmentWithOptions)");
  }

  auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions());
  (void)options->put_AdditionalBrowserArguments(kBrowserArguments);
  auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(wide(kLocalScheme), settings.scheme_origins));
  ICoreWebView2CustomSchemeRegistration* schemes[] = {scheme.get()};
  (void)options->SetCustomSchemeRegistrations(1, schemes);

  struct Outcome {
    bool done = false;
    HRESULT hr = E_PENDING;
    ComPtr<ICoreWebView2Environment> environment;
  };
  auto outcome = std::make_shared<Outcome>();
  auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [outcome](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        outcome->hr = hr;
        outcome->environment = ComPtr<ICoreWebView2Environment>::retain(environment);
        outcome->done = true;
        return S_OK;
      });
  const HRESULT started = create_environment(
      nullptr, settings.user_data_folder.empty() ? nullptr : settings.user_data_folder.c_str(),
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), completed.get());
  if (FAILED(started)) return environment_error(started);
  if (!pump_messages_until([&outcome] { return outcome->done; })) {
    return make_error("the event loop ended while the WebView2 environment was being created");
  }
  if (FAILED(outcome->hr) || !outcome->environment) {
    return environment_error(FAILED(outcome->hr) ? outcome->hr : E_FAIL);
  }
  runtime->environment_ = std::move(outcome->environment);
  return runtime;
}

// ---- One web view ---------------------------------------------------------------------------

struct WebView2View::Impl {
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> web_view;
  Hooks hooks;
  bool closed = false;
};

WebView2View::WebView2View(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView2View::~WebView2View() { close(); }

Result<std::unique_ptr<WebView2View>> WebView2View::create(
    WebView2Runtime& runtime, HWND parent, const std::vector<std::string>& page_scripts,
    std::optional<std::string> message_channel, Hooks hooks) {
  (void)message_channel;  // page script posts through the engine's own channel object
  auto impl = std::make_unique<Impl>();
  impl->environment = ComPtr<ICoreWebView2Environment>::retain(runtime.environment());
  impl->hooks = std::move(hooks);

  struct Outcome {
    bool done = false;
    HRESULT hr = E_PENDING;
    ComPtr<ICoreWebView2Controller> controller;
  };
  auto outcome = std::make_shared<Outcome>();
  auto completed = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
      [outcome](HRESULT hr, ICoreWebView2Controller* controller) -> HRESULT {
        outcome->hr = hr;
        outcome->controller = ComPtr<ICoreWebView2Controller>::retain(controller);
        outcome->done = true;
        return S_OK;
      });
  HRESULT hr = impl->environment->CreateCoreWebView2Controller(parent, completed.get());
  if (FAILED(hr)) return controller_error(hr);
  if (!pump_messages_until([&outcome] { return outcome->done; })) {
    return make_error("the event loop ended while the WebView2 controller was being created");
  }
  if (FAILED(outcome->hr) || !outcome->controller) {
    return controller_error(FAILED(outcome->hr) ? outcome->hr : E_FAIL);
  }
  impl->controller = std::move(outcome->controller);
  hr = impl->controller->get_CoreWebView2(impl->web_view.put());
  if (FAILED(hr) || !impl->web_view)
    return hresult_error("ICoreWebView2Controller::get_CoreWebView2", hr);

  Impl* self = impl.get();
  ICoreWebView2* view = impl->web_view.get();
  EventRegistrationToken token{};

  // Top-level navigations only: frames have their own event, which the shell leaves alone.
  hr = view->add_NavigationStarting(
      make_callback<ICoreWebView2NavigationStartingEventHandler>(
          IID_ICoreWebView2NavigationStartingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            CoString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            bool refuse = true;  // a handler that cannot decide keeps the page where it is
            try {
              refuse = self->hooks.refuse_navigation && self->hooks.refuse_navigation(uri.utf8());
            } catch (...) {
            }
            if (refuse) args->put_Cancel(TRUE);
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_NavigationStarting", hr);

  hr = view->add_NewWindowRequested(
      make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
          IID_ICoreWebView2NewWindowRequestedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            // Handled with no new web view given: the page's request is denied.
            args->put_Handled(TRUE);
            CoString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            auto parsed = url::Url::parse(uri.utf8());
            if (!parsed || !self->hooks.new_window) return S_OK;
            NewWindowRequest request{std::move(parsed).value(), std::nullopt, std::nullopt};
            ComPtr<ICoreWebView2WindowFeatures> features;
            if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
              BOOL has = FALSE;
              UINT32 a = 0;
              UINT32 b = 0;
              if (SUCCEEDED(features->get_HasPosition(&has)) && has &&
                  SUCCEEDED(features->get_Left(&a)) && SUCCEEDED(features->get_Top(&b))) {
                request.position =
                    Position{static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)};
              }
              if (SUCCEEDED(features->get_HasSize(&has)) && has &&
                  SUCCEEDED(features->get_Width(&a)) && SUCCEEDED(features->get_Height(&b))) {
                request.size = Size{a, b};
              }
            }
            self->hooks.new_window(std::move(request));
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_NewWindowRequested", hr);

  hr = view->add_ContentLoading(
      make_callback<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [self](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            if (self->hooks.document_started) self->hooks.document_started();
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_ContentLoading", hr);

  // The secondary bridge path; the message's source is the sending document's address.
  hr = view->add_WebMessageReceived(
      make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
          IID_ICoreWebView2WebMessageReceivedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            CoString source;
            CoString message;
            if (FAILED(args->get_Source(source.put()))) return S_OK;
            if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
            if (self->hooks.message) self->hooks.message(message.utf8(), source.utf8());
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_WebMessageReceived", hr);

  // The local scheme: the local page and the primary bridge path.
  const std::wstring filter = wide(kLocalScheme) + L":*";
  hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hresult_error("AddWebResourceRequestedFilter", hr);
  hr = view->add_WebResourceRequested(
      make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
          IID_ICoreWebView2WebResourceRequestedEventHandler,
          [self](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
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
            if (SUCCEEDED(request->get_Content(content.put())))
              call.body = read_stream(content.get());

            ComPtr<ICoreWebView2Deferral> deferral;
            if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
            auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
            auto environment = self->environment;
            auto respond = [held, deferral, environment](SchemeResponse answer) {
              std::wstring lines;
              if (!answer.content_type.empty()) {
                lines += L"Content-Type: " + wide(answer.content_type) + L"\r\n";
              }
              for (const auto& header : answer.headers) {
                lines += wide(header.name) + L": " + wide(header.value) + L"\r\n";
              }
              ComPtr<IStream> body = ComPtr<IStream>::adopt(
                  SHCreateMemStream(answer.body.empty() ? nullptr : answer.body.data(),
                                    static_cast<UINT>(answer.body.size())));
              ComPtr<ICoreWebView2WebResourceResponse> response;
              if (SUCCEEDED(environment->CreateWebResourceResponse(
                      body.get(), answer.status, reason_phrase(answer.status).c_str(),
                      lines.c_str(), response.put()))) {
                held->put_Response(response.get());
              }
              deferral->Complete();
            };
            if (self->hooks.scheme_request) {
              self->hooks.scheme_request(std::move(call), std::move(respond));
            } else {
              deferral->Complete();
            }
            return S_OK;
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_WebResourceRequested", hr);

  // Page scripts, each added once the one before it is in place, so that they run in order;
  // the first navigation waits for all of them.
  for (const auto& source : page_scripts) {
    if (source.empty()) continue;
    auto added = std::make_shared<std::pair<bool, HRESULT>>(false, E_PENDING);
    const std::wstring script = wide(source);
    hr = view->AddScriptToExecuteOnDocumentCreated(
        script.c_str(),
        make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
            IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
            [added](HRESULT result, LPCWSTR) -> HRESULT {
              *added = {true, result};
              return S_OK;
            })
            .get());
    if (FAILED(hr)) return hresult_error("AddScriptToExecuteOnDocumentCreated", hr);
    if (!pump_messages_until([&added] { return added->first; })) {
      return make_error("the event loop ended while page scripts were being added");
    }
    if (FAILED(added->second))
      return hresult_error("AddScriptToExecuteOnDocumentCreated", added->second);
  }
  return std::unique_ptr<WebView2View>(new WebView2View(std::move(impl)));
}

void WebView2View::set_bounds(const RECT& bounds) noexcept {
  if (impl_->controller && !impl_->closed) impl_->controller->put_Bounds(bounds);
}

void WebView2View::parent_moved() noexcept {
  if (impl_->controller && !impl_->closed) impl_->controller->NotifyParentWindowPositionChanged();
}

void WebView2View::set_visible(bool visible) noexcept {
  if (impl_->controller && !impl_->closed) impl_->controller->put_IsVisible(visible ? TRUE : FALSE);
}

void WebView2View::focus() noexcept {
  if (impl_->controller && !impl_->closed) {
    impl_->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  }
}

Result<void> WebView2View::navigate(const std::string& uri) {
  if (impl_->closed) return make_error("the web view is closed");
  const HRESULT hr = impl_->web_view->Navigate(wide(uri).c_str());
  if (FAILED(hr)) return hresult_error("ICoreWebView2::Navigate", hr);
  return {};
}

void WebView2View::run_script(const std::string& script) noexcept {
  if (impl_->closed) return;
  try {
    impl_->web_view->ExecuteScript(wide(script).c_str(), nullptr);
  } catch (...) {
  }
}

std::string WebView2View::document_url() const {
  if (impl_->closed) return {};
  CoString source;
  if (FAILED(impl_->web_view->get_Source(source.put()))) return {};
  return source.utf8();
}

void WebView2View::toggle_devtools() noexcept {
  if (!impl_->closed) impl_->web_view->OpenDevToolsWindow();
}

void WebView2View::close() noexcept {
  if (!impl_ || impl_->closed) return;
  impl_->closed = true;
  if (impl_->controller) impl_->controller->Close();
}

}  // namespace brevanto::shell::win32
