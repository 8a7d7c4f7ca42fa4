// The loader and the environment: WebView2Loader.dll beside the executable, and the one
// environment of the process with the shell's options.
#include <shlwapi.h>

#include <memory>
#include <utility>
#include <vector>

#include "src/shell/win32/webview2.h"
#include "src/shell/win32/webview2_com.h"

#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brevanto::shell::win32 {

namespace {

using brevanto::win32::ComObject;
using webview2::co_copy;
using webview2::make_callback;

// The local scheme as the engine learns it: secure, with an authority ("local://localhost"),
// reachable from the application origins.
class SchemeRegistration final : public ComObject<ICoreWebView2CustomSchemeRegistration> {
 public:
  // Both values are taken by copy and moved in, so the registration owns its text and doesn't
  // depend on the Settings passed to create().
  SchemeRegistration(std::wstring name, std::vector<std::wstring> origins)
      : ComObject({IID_ICoreWebView2CustomSchemeRegistration}),
        name_(std::move(name)),
        origins_(std::move(origins)) {}

  // The caller gets its own CoTaskMemAlloc copy and frees it; name_ stays here, so the getter can
  // be called repeatedly.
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
  // Hands over two levels of memory: an array from CoTaskMemAlloc and, in it, one separately
  // allocated string per origin, all of which the caller frees. Both outputs are cleared first and
  // set only once every copy exists, so a failed call leaves a count of 0 and a null list, never a
  // half-filled one.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *count = 0;
    *origins = nullptr;
    // An empty list is a success with count 0 and no array, so a null list alone doesn't signal an
    // error.
    if (origins_.empty()) return S_OK;
    auto* list = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!list) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < origins_.size(); ++i) {
      list[i] = co_copy(origins_[i]);
      if (!list[i]) {
        // Undoes only the copies already made: if the third one fails (i = 2), entries 0 and 1 are
        // freed, then the array. Entries from i on hold nothing to free.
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
    // Building the strings may allocate and throw, and a C++ exception must not cross a COM
    // method, so it becomes an HRESULT.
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
  // create() never calls the setters for these two flags, so the initial values are what the
  // engine reads.
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
};

// The environment options: the shell's browser arguments and the local scheme's registration.
// Everything else is the engine's default.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
 public:
  // Both interface IDs are listed because the scheme registrations sit on the second interface,
  // which is separate from the basic options and has to be found through QueryInterface.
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

  // Same contract as GetAllowedOrigins, with interface pointers in place of strings: the caller
  // frees the array and releases each entry.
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
      // The caller's reference, separate from the one schemes_ keeps. Without it, the caller's
      // Release would take away the reference this object relies on.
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
        // Takes a reference of its own, so the registration outlives the caller's pointer; in
        // create() that local pointer goes away when the function returns.
        schemes_.push_back(ComPtr<ICoreWebView2CustomSchemeRegistration>::retain(registrations[i]));
      }
    } catch (...) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }

 private:
  // An empty text still yields an allocated string holding just the terminator, so a null copy can
  // only mean that the allocation failed.
  static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
    if (!value) return E_POINTER;
    *value = co_copy(text);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  // A null value is stored as empty text, since assigning a null pointer to a wstring is
  // undefined.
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

// WebView2Loader.dll from the executable's own folder, where the installer puts it. Loaded once
// and kept for the process's life: the engine's threads and a later environment (after the
// browser process ended) still need it.
struct Entry {
  CreateEnvironmentFn create = nullptr;
};

// The handle is stored only when the load succeeds, so a failed load is tried again on the next
// call, while later calls after a success go straight to the function lookup.
Result<Entry> environment_entry() {
  static HMODULE loader = nullptr;
  if (!loader) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
      if (length == 0) return last_error("GetModuleFileNameW");
      // A truncated path is reported as a length equal to the buffer size, so only a smaller value
      // proves that the whole path fitted. Otherwise the buffer doubles (260, 520, 1040
      // characters) and the call is repeated.
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(path.size() * 2);
    }
    // Keeps the folder with its trailing separator: for C:\App\shell.exe the last separator is at
    // index 6, so 7 characters remain and the DLL name can be appended directly.
    path.resize(path.find_last_of(L"\\/") + 1);
    path += L"WebView2Loader.dll";
    loader = LoadLibraryW(path.c_str());
    if (!loader) return last_error("unable to load WebView2Loader.dll: LoadLibraryW");
  }
  // The step through void* avoids GCC's warning about casting between unrelated function types.
  const auto entry = reinterpret_cast<CreateEnvironmentFn>(
      reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!entry) return last_error("GetProcAddress(CreateCoreWebView2EnvironmentWithOptions)");
  return Entry{entry};
}

// The HRESULT goes in twice, as readable text and as the numeric code, so callers can test the
// code without parsing the message.
Error creation_failure(HRESULT hr) {
  return make_error("unable to create the WebView2 environment: " + hresult_text(hr),
                    static_cast<std::uint32_t>(hr));
}

}  // namespace

// Defined here because the header only forward-declares ICoreWebView2Environment, and releasing
// the pointer needs the full type from WebView2.h.
WebView2Runtime::~WebView2Runtime() = default;

Result<void> WebView2Runtime::create(const Settings& settings, Ready ready) {
  auto entry = environment_entry();
  if (!entry) return std::move(entry).error();

  auto options = ComPtr<EnvironmentOptions>::adopt(new EnvironmentOptions());
  (void)options->put_AdditionalBrowserArguments(kBrowserArguments);
  auto scheme = ComPtr<ICoreWebView2CustomSchemeRegistration>::adopt(
      new SchemeRegistration(wide(kLocalScheme), settings.scheme_origins));
  ICoreWebView2CustomSchemeRegistration* schemes[] = {scheme.get()};
  (void)options->SetCustomSchemeRegistrations(1, schemes);

  auto completed = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
      IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
      [ready = std::move(ready)](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
        // Success without an environment also counts as a failure and is reported as E_POINTER, so
        // a runtime passed to `ready` holds a non-null environment.
        if (FAILED(hr) || !environment) {
          ready(creation_failure(FAILED(hr) ? hr : E_POINTER));
          // The failure has already gone to `ready`; S_OK only tells the engine that the
          // completion was handled.
          return S_OK;
        }
        // The constructor is private, so std::make_unique could not call it; this lambda can,
        // being inside a member function.
        std::unique_ptr<WebView2Runtime> runtime(new WebView2Runtime());
        // The engine lends the pointer for the length of the callback, so the runtime needs its
        // own reference to keep it afterwards.
        runtime->environment_ = ComPtr<ICoreWebView2Environment>::retain(environment);
        ready(std::move(runtime));
        return S_OK;
      });
  // The null first argument selects the installed WebView2 runtime rather than a fixed copy in a
  // given folder. An empty data folder is passed as null, because the engine takes null, not an
  // empty string, as the request for its default.
  const HRESULT started = entry->create(
      nullptr, settings.user_data_folder.empty() ? nullptr : settings.user_data_folder.c_str(),
      static_cast<ICoreWebView2EnvironmentOptions*>(options.get()), completed.get());
  // `ready` was moved into the handler, so on this path it is dropped with the handler and the
  // returned error is the caller's only report.
  if (FAILED(started)) return creation_failure(started);
  return {};
}

}  // namespace brevanto::shell::win32
