// Owning wrappers for the Windows Runtime's handles (HSTRING, the calling thread's apartment);
// interface pointers and error texts are the shared ones of src/base/win32. Windows only.
#pragma once

#include <windows.h>

#include <hstring.h>
#include <unknwn.h>

#include <string>
#include <string_view>
#include <utility>

#include "src/base/result.h"
#include "src/base/win32/win32.h"

namespace brevanto::notification::winrt {

using brevanto::win32::hresult_text;

// An Error "<what>: <hresult_text(hr)>" carrying hr as its code.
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

using brevanto::win32::ComPtr;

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
