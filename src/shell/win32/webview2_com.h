// The COM plumbing of the WebView2 layer: completion and event handlers that call a function,
// and the texts the engine hands over or takes over. Internal to src/shell/win32.
#pragma once

#include <objbase.h>

#include <WebView2.h>

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include "src/base/trace.h"
#include "src/base/win32/com_object.h"
#include "src/shell/win32/win32_support.h"

// COM objects are destroyed by their own Release, as the final class they are, never through
// an interface pointer: the interfaces' lack of a virtual destructor is by design.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace brevanto::shell::win32::webview2 {

// A completion or event handler whose Invoke calls a function. Nothing thrown crosses Invoke.
template <class Interface, class Signature>
class CallbackImpl;

template <class Interface, class Class, class... Args>
class CallbackImpl<Interface, HRESULT (Class::*)(Args...)> final
    : public brevanto::win32::ComObject<Interface> {
 public:
  using Function = std::function<HRESULT(Args...)>;
  CallbackImpl(const IID& iid, Function function)
      : brevanto::win32::ComObject<Interface>({iid}), function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE Invoke(Args... args) noexcept override {
    try {
      return function_(args...);
    } catch (...) {
      trace::dropped("webview2: COM callback");
      return E_FAIL;
    }
  }

 private:
  Function function_;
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
inline LPWSTR co_copy(const std::wstring& text) noexcept {
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (copy) std::memcpy(copy, text.c_str(), bytes);
  return copy;
}

}  // namespace brevanto::shell::win32::webview2

#pragma GCC diagnostic pop
