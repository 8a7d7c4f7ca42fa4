// The Win32 owners and conversions every Windows part of the program shares: UTF-8/UTF-16 text,
// the system's error texts, COM interface references, and handles. Windows only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "src/base/result.h"
#include "src/base/text.h"

namespace brevanto::win32 {

// UTF-8 to UTF-16 and back; invalid sequences and unpaired surrogates become U+FFFD.
[[nodiscard]] inline std::wstring wide(std::string_view utf8) {
  const std::u16string units = text::utf8_to_utf16(utf8);
  return std::wstring(units.begin(), units.end());
}

[[nodiscard]] inline std::string narrow(std::wstring_view utf16) {
  return text::utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

// The system's message for a code, without its closing line break or full stop; empty when the
// system has none.
[[nodiscard]] std::string system_message(DWORD code);

// The system's message with the code: "Class not registered (0x80040154)"; just the code when
// the system has no message for it.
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
  [[nodiscard]] static ComPtr adopt(T* ptr) noexcept {
    ComPtr owner;
    owner.ptr_ = ptr;
    return owner;
  }
  // Adds a reference of its own.
  [[nodiscard]] static ComPtr retain(T* ptr) noexcept {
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
    if (T* ptr = std::exchange(ptr_, nullptr)) ptr->Release();
  }

  // Another interface of the same object, or null.
  template <class U>
  [[nodiscard]] ComPtr<U> query(const IID& iid) const noexcept {
    ComPtr<U> out;
    (void)query(iid, out);
    return out;
  }
  // Another interface of the same object into `out`, with QueryInterface's result.
  template <class U>
  [[nodiscard]] HRESULT query(const IID& iid, ComPtr<U>& out) const noexcept {
    if (!ptr_) return E_POINTER;
    return ptr_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
  }

 private:
  T* ptr_ = nullptr;
};

// Owns a handle closed by `Close`; null means none. (CreateFileW's INVALID_HANDLE_VALUE is
// checked by the caller before a handle is handed over.)
template <class H, auto Close>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(H handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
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

inline void close_handle(HANDLE handle) noexcept { CloseHandle(handle); }
inline void destroy_icon(HICON icon) noexcept { DestroyIcon(icon); }
inline void delete_bitmap(HBITMAP bitmap) noexcept { DeleteObject(bitmap); }
inline void destroy_window(HWND window) noexcept { DestroyWindow(window); }
inline void free_library(HMODULE module) noexcept { FreeLibrary(module); }

// A kernel object or file handle.
using UniqueKernelHandle = UniqueHandle<HANDLE, close_handle>;
using UniqueIcon = UniqueHandle<HICON, destroy_icon>;
using UniqueBitmap = UniqueHandle<HBITMAP, delete_bitmap>;
using UniqueWindow = UniqueHandle<HWND, destroy_window>;
using UniqueModule = UniqueHandle<HMODULE, free_library>;

// The main thread's "later": where the window shell's loop runs a task after the current event
// has been answered. Code below the shell that must not run inside a web engine's event (a
// hand-over to the user's programs, which may start programs and show the system's UI) asks
// for it; the shell sets it while its loop runs and clears it (an empty function) at the end.
using MainThreadPoster = std::function<bool(std::function<void()> task)>;
void set_main_thread_poster(DWORD main_thread, MainThreadPoster poster);
// Runs `task` later on the main thread when called on the main thread while a poster is set;
// false (and `task` not taken) otherwise, when the caller should run it itself.
[[nodiscard]] bool post_after_current_event(std::function<void()>& task);

}  // namespace brevanto::win32
