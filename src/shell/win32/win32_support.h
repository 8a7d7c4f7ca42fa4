// Small Win32 helpers of the window shell: text conversion, HRESULT errors, and owners for COM
// interfaces and GDI/user handles.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/base/result.h"
#include "src/base/text.h"

namespace brevanto::shell::win32 {

[[nodiscard]] inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

[[nodiscard]] inline std::string narrow(std::wstring_view utf16) {
  return text::utf16_to_utf8(std::u16string(utf16.begin(), utf16.end()));
}

[[nodiscard]] std::string hresult_text(HRESULT hr);

// "<what> failed: <system text> (0x....)", carrying the HRESULT as the error's code.
[[nodiscard]] Error hresult_error(std::string_view what, HRESULT hr);

// The calling thread's last error as an HRESULT error.
[[nodiscard]] Error last_error(std::string_view what);

// Owns one reference to a COM interface.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT: implicit by design
  ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
    if (ptr_) ptr_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(ptr_, other.ptr_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds.
  static ComPtr adopt(T* ptr) noexcept {
    ComPtr owner;
    owner.ptr_ = ptr;
    return owner;
  }
  // Adds a reference of its own.
  static ComPtr retain(T* ptr) noexcept {
    if (ptr) ptr->AddRef();
    return adopt(ptr);
  }

  [[nodiscard]] T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // For out-parameters: releases what is held and answers the slot.
  [[nodiscard]] T** put() noexcept {
    reset();
    return &ptr_;
  }
  void reset() noexcept {
    if (ptr_) std::exchange(ptr_, nullptr)->Release();
  }

  // Another interface of the same object, or null.
  template <class U>
  [[nodiscard]] ComPtr<U> query(const IID& iid) const noexcept {
    ComPtr<U> out;
    if (ptr_) (void)ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* ptr_ = nullptr;
};

// Owns a handle closed by `Close`.
template <class H, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, H{})) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, H{}));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  [[nodiscard]] H get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return handle_ != H{}; }
  void reset(H handle = H{}) noexcept {
    if (handle_ != H{}) Close(handle_);
    handle_ = handle;
  }
  [[nodiscard]] H release() noexcept { return std::exchange(handle_, H{}); }

 private:
  H handle_{};
};

inline void destroy_icon(HICON icon) noexcept { DestroyIcon(icon); }
inline void delete_bitmap(HBITMAP bitmap) noexcept { DeleteObject(bitmap); }
inline void destroy_window(HWND window) noexcept { DestroyWindow(window); }
inline void free_library(HMODULE module) noexcept { FreeLibrary(module); }

using UniqueIcon = UniqueHandle<HICON, destroy_icon>;
using UniqueBitmap = UniqueHandle<HBITMAP, delete_bitmap>;
using UniqueWindow = UniqueHandle<HWND, destroy_window>;
using UniqueModule = UniqueHandle<HMODULE, free_library>;

}  // namespace brevanto::shell::win32
