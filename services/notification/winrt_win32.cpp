/*
 * Pairs each string the runtime creates and each successful entry into an apartment with one
 * release by its owner. Strings are held as UTF-16 and converted only where UTF-8 comes in or goes
 * out.
 */
#include "services/notification/winrt_win32.h"

#include <roapi.h>
#include <winstring.h>

#include <cstdint>

#include "src/base/text.h"

namespace brevanto::notification::winrt {
Error error(std::string_view what, HRESULT hr) {
  return make_error(std::string(what) + ": " + hresult_text(hr), hr);
}

Result<HString> HString::make(std::u16string_view text) {
  // The system takes a 32-bit length; without this test the cast below would wrap and silently
  // shorten the text.
  if (text.size() > UINT32_MAX) return make_error("WindowsCreateString: the text is too long");
  HString s;
  const HRESULT hr = WindowsCreateString(reinterpret_cast<const wchar_t*>(text.data()),
                                         static_cast<UINT32>(text.size()), &s.value_);
  if (FAILED(hr)) return error("WindowsCreateString", hr);
  return s;
}

Result<HString> HString::from_utf8(std::string_view text) {
  return make(text::utf8_to_utf16(text));
}

std::u16string_view HString::view() const noexcept {
  // Taking the length from the system keeps embedded NUL characters. The view borrows the string's
  // buffer and ends with it.
  UINT32 length = 0;
  const wchar_t* buffer = WindowsGetStringRawBuffer(value_, &length);
  if (!buffer) return {};
  return {reinterpret_cast<const char16_t*>(buffer), length};
}

std::string HString::to_utf8() const { return text::utf16_to_utf8(view()); }

void HString::reset(HSTRING value) noexcept {
  if (HSTRING old = std::exchange(value_, value)) WindowsDeleteString(old);
}

MultithreadedApartment::MultithreadedApartment() noexcept
    : result_(RoInitialize(RO_INIT_MULTITHREADED)) {}

MultithreadedApartment::~MultithreadedApartment() {
  // S_FALSE counts as success and must be balanced too; a failed RoInitialize must not be.
  if (SUCCEEDED(result_)) RoUninitialize();
}

}  // namespace brevanto::notification::winrt
