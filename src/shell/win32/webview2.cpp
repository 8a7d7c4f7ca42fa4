/*
 * Hosts WebView2 inside a window and joins its callback-driven COM interfaces to the shell's plain
 * functions. WebView2Runtime::create loads the loader DLL and makes the environment;
 * WebView2View::create uses that environment to make a controller and web view, subscribes to
 * events, then installs the page scripts. Both wait in await_completion, which runs the thread's
 * message loop, so other window messages are handled meanwhile. Afterwards events reach the Impl
 * handlers, which turn COM arguments into plain values for the hooks. The loader module has to
 * outlive the environment, and a closed view ignores or refuses further calls.
 */
#include "src/shell/win32/webview2.h"

#include <objbase.h>
#include <shlwapi.h>

#include <WebView2.h>

#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "src/base/trace.h"
#include "src/base/win32/com_object.h"

// COM objects are destroyed by their own Release, as the final class they are, never through
// an interface pointer: the interfaces' lack of a virtual destructor is by design.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brevanto::shell::win32 {

namespace {

using brevanto::win32::ComObject;

// ---- COM plumbing ---------------------------------------------------------------------------

// A completion or event handler whose Invoke calls a function. Nothing thrown crosses Invoke.
template <class Interface, class Signature>
class CallbackImpl;

// Takes the parameter list from the type of the interface's own Invoke. For an Invoke(HRESULT,
// ICoreWebView2Environment*) the stored function takes exactly those two, so a lambda that does
// not fit fails to compile.
template <class Interface, class Class, class... Args>
class CallbackImpl<Interface, HRESULT (Class::*)(Args...)> final : public ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  // The caller has to pass the IID that belongs to Interface; nothing here checks that the two
  // match.
  CallbackImpl(const IID& iid, Function function)
      : ComObject<Interface>({iid}), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return function_(args...);
    } catch (...) {
      // An exception must not unwind into the engine's frames, so it is traced here and the engine
      // sees a plain failure code.
      trace::dropped("webview2: COM callback");
      return E_FAIL;
    }
  }

 private:
  Function function_;
};

template <class Interface>
using Callback = CallbackImpl<Interface, decltype(&Interface::Invoke)>;

// adopt takes over the reference the new object starts with, where retain would add a second one
// and the handler would never be freed.
template <class Interface, class Function>
ComPtr<Interface> make_callback(const IID& iid, Function&& function) {
  return ComPtr<Interface>::adopt(new Callback<Interface>(iid, std::forward<Function>(function)));
}

// A string the engine allocated with CoTaskMemAlloc.
class CoString {
 public:
  CoString() = default;
  // Two copies would free the same text twice.
  CoString(const CoString&) = delete;
  CoString& operator=(const CoString&) = delete;
  ~CoString() { CoTaskMemFree(text_); }
  // Frees the text of an earlier call first, so one CoString can serve several getters in turn, as
  // on_web_resource_requested does for address and method. The pointer is null again before the
  // engine writes to it.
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
  // Counts the terminator: "GET" takes (3 + 1) * 2 = 8 bytes. Even an empty text allocates 2
  // bytes, so a null result means out of memory and nothing else, which the getters below rely on.
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

// The local scheme as the engine learns it: secure, with an authority ("local://localhost"),
// reachable from the application origins.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : ComObject({IID_ICoreWebView2CustomSchemeRegistration}),
        name_(std::move(name)),
        origins_(std::move(origins)) {}

  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
    if (!value) return E_POINTER;
    *value = co_copy(name_);
    // The copy now belongs to the caller, and later changes to name_ do not reach it.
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
  // Hands out an array of strings that the caller owns, both the array and each string in it. The
  // outputs are cleared first, so on failure the caller is left with a count of 0 and no pointer.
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
        // Undoes the copies made so far: if the third one fails, i is 2 and entries 0 and 1 are
        // freed, then the array itself.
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
      // Copies each text, so the caller keeps its own array. With a count of 0 the range is empty
      // and the list is cleared.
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
};

// The environment options: the shell's browser arguments and the local scheme's registration.
// Everything else is the engine's default.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  // Names both interfaces, as the scheme registrations are offered through the second one and the
  // engine has to be able to ask for it.
  EnvironmentOptions()
      : ComObject({IID_ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions4}) {}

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

  // Follows the same pattern as GetAllowedOrigins: outputs cleared first, an empty list answered
  // with S_OK and null, and the array allocated for the caller to free.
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
      // The caller gets a reference of its own to each entry and releases it later; schemes_ keeps
      // the one it has.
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
        // retain adds a reference, so the registrations stay alive after the caller has released
        // its own, as WebView2Runtime::create does on returning.
        schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  // Shared by the text getters. An option that was not set comes out as an empty string, not as
  // null.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // A null value resets the option to empty. An allocation failure becomes an error code because
  // exceptions must not cross a COM call.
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
};

using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// WebView2Loader.dll from the executable's own folder, where the installer puts it.
Result<UniqueModule> load_loader() {
  // MAX_PATH is only the first guess; the loop doubles the buffer until the whole path fits.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return last_error("GetModuleFileNameW");
    // A path that was cut short returns the buffer's size, so a length equal to the size means
    // "too small": 260 of 260 leads to another try with 520. Anything less is the length without
    // the terminator.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  path.resize(path.find_last_of(L"\\/") + 1);
  path += L"WebView2Loader.dll";
  // With a full path Windows loads the DLL from that place and does not search other folders for
  // it.
  UniqueModule loader(LoadLibraryW(path.c_str()));
  if (!loader) return last_error("unable to load WebView2Loader.dll: LoadLibraryW");
  return loader;
}

// Reads a request body part by part, as far as the reader's caller wants.
BodyReader stream_reader(ComPtr<IStream> stream) {
  // The returned reader owns a reference to the stream, and each call goes on where the last one
  // stopped.
  return
      [stream = std::move(stream)](std::span<std::uint8_t> buffer) -> std::optional<std::size_t> {
        // A request without a body has no stream and reads as 0 bytes, which is also the answer at
        // the end of a body. A failed read is kept apart from both as nullopt.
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
      // Statuses not listed are split at 400: 204 gives "OK", 418 gives "Error".
      return status < 400 ? L"OK" : L"Error";
  }
}

// What the waiting side keeps of an engine call's completion value: a reference to an object,
// or a copy of a text.
template <class T>
struct Kept {
  using Type = ComPtr<T>;
  // The engine's own reference is good only for the length of the callback, so another one is
  // taken for the code that waits.
  static Type of(T* value) { return Type::retain(value); }
};
template <>
struct Kept<const wchar_t> {
  using Type = std::wstring;
  // Copies the text because the pointer is not valid after the callback; null becomes an empty
  // string.
  static Type of(const wchar_t* value) { return value ? value : L""; }
};

// Starts an asynchronous engine call with a completion handler and runs the message loop until
// the handler has run: the value it was given, or an error when the call could not start, the
// loop ended first, or the engine reported a failure. `Arg` is the handler's value parameter.
template <class Handler, class Arg>
Result<typename Kept<std::remove_pointer_t<Arg>>::Type> await_completion(
    const IID& iid, std::string_view what, const std::function<HRESULT(Handler*)>& start) {
  using Value = typename Kept<std::remove_pointer_t<Arg>>::Type;
  struct Outcome {
    bool done = false;
    HRESULT hr = E_PENDING;
    Value value{};
  };
  // Shared with the handler, because the engine may still hold and call the handler after this
  // function has returned, for instance when the loop ended first. A local on the stack would be
  // gone by then.
  auto outcome = std::make_shared<Outcome>();
  auto handler = make_callback<Handler>(iid, [outcome](HRESULT hr, Arg value) -> HRESULT {
    outcome->hr = hr;
    outcome->value = Kept<std::remove_pointer_t<Arg>>::of(value);
    outcome->done = true;
    return S_OK;
  });
  // Puts the readable text of the code into the message and also keeps the raw value in the error.
  const auto failure = [what](HRESULT hr) {
    return make_error("unable to create " + std::string(what) + ": " + hresult_text(hr),
                      static_cast<std::uint32_t>(hr));
  };
  const HRESULT started = start(handler.get());
  // A call that did not start will not run its handler, so waiting for it would never end.
  if (FAILED(started)) return failure(started);
  // Dispatches the thread's messages while it waits. Window procedures and other engine callbacks
  // can therefore run in the middle of a create call, and callers must be ready for that.
  if (!pump_messages_until([&outcome] { return outcome->done; })) {
    return make_error("the event loop ended while waiting for " + std::string(what));
  }
  if (FAILED(outcome->hr)) return failure(outcome->hr);
  return std::move(outcome->value);
}

}  // namespace

// Has to run on the thread where the awaited callback arrives. Since GetMessageW blocks, done()
// must be made true by something dispatched there; it is asked first, so when it already holds no
// message is taken.
bool pump_messages_until(const std::function<bool()>& done) {
  MSG message{};
  while (!done()) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0) {
      // This loop has swallowed the quit message, so it is posted again with the same exit code.
      // Without that the outer loop would not learn that it should end.
      PostQuitMessage(static_cast<int>(message.wParam));
      return false;
    }
    // -1 is an error from GetMessageW, with no valid message to dispatch.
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

// Fills the runtime step by step: loader module, entry point, options, environment. On an early
// return the unique_ptr destroys whatever has been set up so far.
Result<std::unique_ptr<WebView2Runtime>> WebView2Runtime::create(const Settings& settings) {
  std::unique_ptr<WebView2Runtime> runtime(new WebView2Runtime());
  auto loader = load_loader();
  if (!loader) return std::move(loader).error();
  runtime->loader_ = std::move(loader).value();
  // The DLL is loaded at run time, so the entry point is looked up by name. The signature comes
  // from CreateEnvironmentFn alone and has to match the export, as the cast checks nothing.
  const auto create_environment = reinterpret_cast<CreateEnvironmentFn>(reinterpret_cast<void*>(
      GetProcAddress(runtime->loader_.get(), "CreateCoreWebView2EnvironmentWithOptions")));
  if (!create_environment) {
    return last_error("GetProcAddress(CreateCoreWebView2EnvironmentWithOptions)");
  }

  auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions());
  (void)options->put_AdditionalBrowserArguments(kBrowserArguments);
  // Custom schemes can only be declared through the options before the environment exists, so the
  // scheme and its allowed origins are settled here for every view made from it.
  auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(wide(kLocalScheme), settings.scheme_origins));
  ICoreWebView2CustomSchemeRegistration* schemes[] = {scheme.get()};
  (void)options->SetCustomSchemeRegistrations(1, schemes);

  using Handler = ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
  auto environment = await_completion<Handler, ICoreWebView2Environment*>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, "the WebView2 environment",
      [&](Handler* completed) {
        // The first null selects the installed WebView2 runtime instead of a fixed copy in some
        // folder. An empty user data folder is also passed as null, which leaves the choice of
        // place to the engine.
        return create_environment(
            nullptr,
            settings.user_data_folder.empty() ? nullptr : settings.user_data_folder.c_str(),
            static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), completed);
      });
  if (!environment) return std::move(environment).error();
  // A success code can still come with a null object, so the pointer is tested separately.
  if (!*environment) return make_error("the WebView2 environment was not created");
  runtime->environment_ = std::move(environment).value();
  return runtime;
}

// ---- One web view ---------------------------------------------------------------------------

struct WebView2View::Impl {
  // A reference of its own, needed after creation too: answers to scheme requests are built
  // through it.
  ComPtr<ICoreWebView2Environment> environment;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> web_view;
  Hooks hooks;
  // Set once by close() and not cleared again. The view's methods test it before they touch the
  // controller or the web view.
  bool closed = false;

  // Subscribes the handlers below to the web view's events.
  [[nodiscard]] Result<void> subscribe();
  // Connects one event of the web view to one of the handlers below.
  template <class Handler, class Args, class Add>
  HRESULT subscribe_to(const IID& iid, HRESULT (Impl::*method)(Args*), const Add& add) {
    // The token is dropped, so a subscription cannot be taken back singly; it lasts as long as the
    // web view.
    EventRegistrationToken token{};
    // The handler holds a plain pointer to this Impl. Impl lives on the heap and only its
    // unique_ptr is moved, so the address stays the same when create() hands it to the view.
    auto handler = make_callback<Handler>(
        iid,
        [this, method](ICoreWebView2*, Args* args) -> HRESULT { return (this->*method)(args); });
    return add(handler.get(), &token);
  }
  // Places the page scripts, in order: each once the one before it is in place.
  [[nodiscard]] Result<void> add_page_scripts(const std::vector<std::string>& page_scripts);

  // Event handlers. Nothing thrown leaves them (CallbackImpl::Invoke).
  HRESULT on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args);
  HRESULT on_new_window_requested(ICoreWebView2NewWindowRequestedEventArgs* args);
  HRESULT on_content_loading();
  HRESULT on_web_message_received(ICoreWebView2WebMessageReceivedEventArgs* args);
  HRESULT on_web_resource_requested(ICoreWebView2WebResourceRequestedEventArgs* args);
};

// Top-level navigations only: frames have their own event, which the shell leaves alone.
HRESULT WebView2View::Impl::on_navigation_starting(ICoreWebView2NavigationStartingEventArgs* args) {
  CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  bool refuse = true;  // a handler that cannot decide keeps the page where it is
  try {
    // With no hook set, refuse becomes false and the navigation goes ahead. If the hook throws,
    // the assignment does not happen and refuse stays true.
    refuse = hooks.refuse_navigation && hooks.refuse_navigation(uri.utf8());
  } catch (...) {
    trace::dropped("webview2: navigation starting");
  }
  if (refuse) args->put_Cancel(TRUE);
  return S_OK;
}

// Does not open a window itself: it denies the page's request and passes the address, with the
// wanted place and size if given, to the new_window hook.
HRESULT WebView2View::Impl::on_new_window_requested(
    ICoreWebView2NewWindowRequestedEventArgs* args) {
  // Handled with no new web view given: the page's request is denied.
  args->put_Handled(TRUE);
  CoString uri;
  if (FAILED(args->get_Uri(uri.put()))) return S_OK;
  // A window opened with no address asks for a blank one.
  const std::string text = uri.utf8();
  // An address that does not parse ends here: the request is already denied and the hook is not
  // told.
  auto parsed = url::Url::parse(text.empty() ? "about:blank" : text);
  if (!parsed || !hooks.new_window) return S_OK;
  NewWindowRequest request{std::move(parsed).value(), std::nullopt, std::nullopt};
  ComPtr<ICoreWebView2WindowFeatures> features;
  // The features are optional. Position and size are read independently, and each is set only if
  // the page gave it and both of its numbers could be read.
  if (SUCCEEDED(args->get_WindowFeatures(features.put())) && features) {
    BOOL has = FALSE;
    UINT32 a = 0;
    UINT32 b = 0;
    if (SUCCEEDED(features->get_HasPosition(&has)) && has && SUCCEEDED(features->get_Left(&a)) &&
        SUCCEEDED(features->get_Top(&b))) {
      // The engine reports unsigned numbers while screen positions can be negative; the cast turns
      // 4294967196 back into -100.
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

// The engine raises this before the new document's scripts run, page scripts included, so the hook
// hears of the document before any message from it.
HRESULT WebView2View::Impl::on_content_loading() {
  if (hooks.document_started) hooks.document_started();
  return S_OK;
}

// The secondary bridge path. This event carries the top-level document's messages only (frames
// have their own event, which the shell does not listen to); the source is the address of the
// document that sent the message.
HRESULT WebView2View::Impl::on_web_message_received(
    ICoreWebView2WebMessageReceivedEventArgs* args) {
  CoString source;
  CoString message;
  // Without a source the hook could not tell who sent the message, so the message is dropped.
  if (FAILED(args->get_Source(source.put()))) return S_OK;
  // Fails for a message that is not a string, such as an object given to postMessage; those are
  // ignored.
  if (FAILED(args->TryGetWebMessageAsString(message.put()))) return S_OK;
  if (hooks.message) hooks.message(message.utf8(), SenderFacts{source.utf8(), FrameKind::TopLevel});
  return S_OK;
}

// The local scheme: the local page and the primary bridge path. The body is read during the
// hook's call, only as far as the gate wants it.
HRESULT WebView2View::Impl::on_web_resource_requested(
    ICoreWebView2WebResourceRequestedEventArgs* args) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  if (FAILED(args->get_Request(request.put())) || !request) return S_OK;
  LocalSchemeRequest call;
  CoString text;
  // text is reused for the method below. A getter that fails leaves its field empty instead of
  // ending the request.
  if (SUCCEEDED(request->get_Uri(text.put()))) call.uri = text.utf8();
  if (SUCCEEDED(request->get_Method(text.put()))) call.method = text.utf8();
  // Covers both a failed getter and an empty answer, so the hook sees a method in either case.
  if (call.method.empty()) call.method = "GET";
  ComPtr<ICoreWebView2HttpRequestHeaders> headers;
  ComPtr<ICoreWebView2HttpHeadersCollectionIterator> iterator;
  if (SUCCEEDED(request->get_Headers(headers.put())) && headers &&
      SUCCEEDED(headers->GetIterator(iterator.put())) && iterator) {
    BOOL has = FALSE;
    // Reads until no header is current or MoveNext reports the end. A header that cannot be read
    // is skipped, and the loop still moves on.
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
  // A request without a body may succeed here with a null stream, which the reader treats as an
  // empty body.
  if (SUCCEEDED(request->get_Content(content.put()))) call.read_body = stream_reader(content);

  ComPtr<ICoreWebView2Deferral> deferral;
  // The deferral lets the answer come after this handler has returned. Once it is taken, the
  // engine holds the request open until Complete() is called, so the paths below have to reach it.
  if (FAILED(args->GetDeferral(deferral.put())) || !deferral) return S_OK;
  if (!hooks.scheme_request) {
    deferral->Complete();
    return S_OK;
  }
  // The response is set on args, possibly long after the engine has finished this call, so a
  // reference is kept.
  auto held = ComPtr<ICoreWebView2WebResourceRequestedEventArgs>::retain(args);
  // Captures its own references and not this, so an answer given late does not depend on the Impl
  // still being there.
  auto respond = [held, deferral, environment = environment](SchemeResponse answer) {
    // The engine takes the headers as one text, each line ended by CR LF, for example
    // "Content-Type: text/html" followed by the two characters.
    std::wstring lines;
    if (!answer.content_type.empty()) {
      lines += L"Content-Type: " + wide(answer.content_type) + L"\r\n";
    }
    for (const auto& header : answer.headers) {
      lines += wide(header.name) + L": " + wide(header.value) + L"\r\n";
    }
    // SHCreateMemStream copies the bytes, so the stream stays valid after answer is gone. An empty
    // body becomes an empty stream.
    ComPtr<IStream> body = ComPtr<IStream>::adopt(SHCreateMemStream(
        answer.body.empty() ? nullptr : answer.body.data(), static_cast<UINT>(answer.body.size())));
    ComPtr<ICoreWebView2WebResourceResponse> response;
    if (SUCCEEDED(environment->CreateWebResourceResponse(body.get(), answer.status,
                                                         reason_phrase(answer.status).c_str(),
                                                         lines.c_str(), response.put()))) {
      held->put_Response(response.get());
    }
    // Outside the if, so the request is released even when no response could be built.
    deferral->Complete();
  };
  hooks.scheme_request(std::move(call), std::move(respond));
  return S_OK;
}

// Stops at the first registration that fails and names it in the error. It runs before the first
// navigation, so the handlers are in place when that navigation raises its events.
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
  EventRegistrationToken token{};
  // Registered without subscribe_to because on_content_loading takes no arguments and so does not
  // fit its method pointer. The temporary handler lives until the call returns, and the engine
  // keeps a reference of its own.
  hr = view->add_ContentLoading(
      make_callback<ICoreWebView2ContentLoadingEventHandler>(
          IID_ICoreWebView2ContentLoadingEventHandler,
          [this](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) -> HRESULT {
            return on_content_loading();
          })
          .get(),
      &token);
  if (FAILED(hr)) return hresult_error("add_ContentLoading", hr);
  hr = subscribe_to<ICoreWebView2WebMessageReceivedEventHandler>(
      IID_ICoreWebView2WebMessageReceivedEventHandler, &Impl::on_web_message_received,
      [view](auto* handler, auto* registration) {
        return view->add_WebMessageReceived(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_WebMessageReceived", hr);
  // The scheme name followed by ":*" matches any address of that scheme. The filter is required:
  // without it the engine raises no WebResourceRequested events, even with a handler subscribed.
  const std::wstring filter = wide(kLocalScheme) + L":*";
  hr = view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hresult_error("AddWebResourceRequestedFilter", hr);
  hr = subscribe_to<ICoreWebView2WebResourceRequestedEventHandler>(
      IID_ICoreWebView2WebResourceRequestedEventHandler, &Impl::on_web_resource_requested,
      [view](auto* handler, auto* registration) {
        return view->add_WebResourceRequested(handler, registration);
      });
  if (FAILED(hr)) return hresult_error("add_WebResourceRequested", hr);
  return {};
}

// Waits for each completion before it starts the next script, which is what keeps them in order.
// The first failure ends the loop, and create() then returns the error instead of a view with half
// its scripts.
Result<void> WebView2View::Impl::add_page_scripts(const std::vector<std::string>& page_scripts) {
  using Handler = ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
  for (const auto& source : page_scripts) {
    if (source.empty()) continue;
    // The engine runs these in every frame; the scripts themselves return at once outside the
    // top-level document.
    const std::wstring script = wide(source);
    // The value kept on success is the id the engine gave the script; it is not needed, as scripts
    // are not removed later.
    auto added = await_completion<Handler, LPCWSTR>(
        IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
        "AddScriptToExecuteOnDocumentCreated", [&](Handler* completed) {
          return web_view->AddScriptToExecuteOnDocumentCreated(script.c_str(), completed);
        });
    if (!added) return std::move(added).error();
  }
  return {};
}

WebView2View::WebView2View(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebView2View::~WebView2View() { close(); }

// Builds the view in a fixed order: controller, web view, event handlers, page scripts. It pumps
// messages at several points, so parent has to stay a valid window throughout, and the hooks are
// stored first because events may arrive before it returns.
Result<std::unique_ptr<WebView2View>> WebView2View::create(
    WebView2Runtime& runtime, HWND parent, const std::vector<std::string>& page_scripts,
    std::optional<std::string> message_channel, Hooks hooks) {
  (void)message_channel;  // page script posts through the engine's own channel object
  auto impl = std::make_unique<Impl>();
  // runtime keeps its own reference, so the view shares the environment and does not take it away.
  impl->environment = ComPtr<ICoreWebView2Environment>::retain(runtime.environment());
  impl->hooks = std::move(hooks);

  using Handler = ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
  auto controller = await_completion<Handler, ICoreWebView2Controller*>(
      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, "the WebView2 controller",
      [&](Handler* completed) {
        return impl->environment->CreateCoreWebView2Controller(parent, completed);
      });
  if (!controller) return std::move(controller).error();
  if (!*controller) return make_error("the WebView2 controller was not created");
  impl->controller = std::move(controller).value();
  const HRESULT hr = impl->controller->get_CoreWebView2(impl->web_view.put());
  if (FAILED(hr) || !impl->web_view) {
    return hresult_error("ICoreWebView2Controller::get_CoreWebView2", hr);
  }
  if (auto subscribed = impl->subscribe(); !subscribed) return std::move(subscribed).error();
  // The first navigation waits for every page script.
  if (auto added = impl->add_page_scripts(page_scripts); !added) return std::move(added).error();
  return std::unique_ptr<WebView2View>(new WebView2View(std::move(impl)));
}

// Ignored once the view is closed, as are the three methods below: resize, move and focus messages
// can still reach the parent window after that. The rectangle is in the parent's client
// coordinates.
void WebView2View::set_bounds(const RECT& bounds) noexcept {
  if (impl_->controller && !impl_->closed) impl_->controller->put_Bounds(bounds);
}

void WebView2View::parent_moved() noexcept {
  // The engine does not follow the parent by itself; without this, popups such as drop-down lists
  // could open at the old place.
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
  // Reports an error where the other calls fall silent, because the caller waits for a page that
  // would not come.
  if (impl_->closed) return make_error("the web view is closed");
  // Success means that the navigation was accepted, not that the page has loaded. It still passes
  // through on_navigation_starting, where the hook may refuse it.
  const HRESULT hr = impl_->web_view->Navigate(wide(uri).c_str());
  if (FAILED(hr)) return hresult_error("ICoreWebView2::Navigate", hr);
  return {};
}

void WebView2View::run_script(const std::string& script) noexcept {
  if (impl_->closed) return;
  try {
    // The null handler means that the script's result, and an error thrown inside it, are not
    // reported. The try is for wide(), which may run out of memory in a noexcept function.
    impl_->web_view->ExecuteScript(wide(script).c_str(), nullptr);
  } catch (...) {
    trace::dropped("webview2: run_script");
  }
}

// An empty string stands for a closed view as well as for an address that could not be read.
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
  // A second call stops here, so an explicit close() followed by the destructor closes the
  // controller once.
  if (!impl_ || impl_->closed) return;
  // Set before Close(), so that calls coming back into the view while the controller shuts down
  // already find it closed.
  impl_->closed = true;
  if (impl_->controller) impl_->controller->Close();
}

}  // namespace brevanto::shell::win32
