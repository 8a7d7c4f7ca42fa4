// Owning wrappers for the Windows Runtime's handles (HSTRING, interface pointers, the
// calling thread's apartment) and the system's error texts. Windows only.
#pragma once

#include <windows.h>

#include <hstring.h>
#include <unknwn.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/base/result.h"

namespace brevanto::notification::winrt {

// The system's message for `hr` with the code itself: "Class not registered (0x80040154)"; just
// the code when the system has no message for it.
[[nodiscard]] std::string error_text(HRESULT hr);

// An Error "<what>: <error_text(hr)>" carrying hr as its code.
[[nodiscard]] Error error(std::string_view what, HRESULT hr);

// An owned HSTRING. The empty string is the null HSTRING, as the Windows Runtime defines it.
class HString {
 public:
  HString() noexcept = default;
  HString(const HString&) = delete;
  HString& operator=(const HString&) = delete;
  HString(HString&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  HString& operator=(HString&& other) noexcept {
    if (this != &other) reset(std::exchange(other.value_, nullptr));
    return *this;
  }
  ~HString() { reset(); }

  // A copy of `text` (UTF-16; may hold NUL characters).
  [[nodiscard]] static Result<HString> make(std::u16string_view text);
  // A copy of `text` (UTF-8; invalid sequences become U+FFFD).
  [[nodiscard]] static Result<HString> from_utf8(std::string_view text);
  // Takes ownership of a string the system handed out.
  [[nodiscard]] static HString adopt(HSTRING value) noexcept {
    HString s;
    s.value_ = value;
    return s;
  }

  [[nodiscard]] HSTRING get() const noexcept { return value_; }
  // For an out-parameter: releases the current string first.
  [[nodiscard]] HSTRING* put() noexcept {
    reset();
    return &value_;
  }
  [[nodiscard]] std::u16string_view view() const noexcept;
  [[nodiscard]] std::string to_utf8() const;

 private:
  void reset(HSTRING value = nullptr) noexcept;
  HSTRING value_ = nullptr;
};

// An owned interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(const ComPtr& other) noexcept : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller owns.
  [[nodiscard]] static ComPtr adopt(T* p) noexcept {
    ComPtr c;
    c.p_ = p;
    return c;
  }

  [[nodiscard]] T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // For an out-parameter: releases the current pointer first.
  [[nodiscard]] T** put() noexcept {
    reset();
    return &p_;
  }
  void reset() noexcept {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }

  // QueryInterface for U, whose id is `iid`.
  template <class U>
  [[nodiscard]] HRESULT query(const GUID& iid, ComPtr<U>& out) const noexcept {
    if (!p_) return E_POINTER;
    return p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
  }

 private:
  T* p_ = nullptr;
};

// The calling thread in the multithreaded apartment (RoInitialize) for the owner's lifetime.
class MultithreadedApartment {
 public:
  MultithreadedApartment() noexcept;
  MultithreadedApartment(const MultithreadedApartment&) = delete;
  MultithreadedApartment& operator=(const MultithreadedApartment&) = delete;
  ~MultithreadedApartment();

  // RoInitialize's result: S_OK or S_FALSE when the thread is in, a failure otherwise.
  [[nodiscard]] HRESULT result() const noexcept { return result_; }

 private:
  HRESULT result_;
};

}  // namespace brevanto::notification::winrt
