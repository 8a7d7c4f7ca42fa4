/*
 * Loads the executable's icon through Win32 and hands its pixels to window_icon_from_bitmaps. The
 * icon, its two bitmaps and the device contexts sit in owning pointers, so each early return frees
 * what was acquired before it. A failed system call becomes an error carrying its last-error code,
 * which has to be read before another call can change it.
 */
#include <windows.h>

#include <memory>
#include <string>
#include <type_traits>

#include "manifest/window_icon.h"

namespace brevanto::manifest {
namespace {

// The icon group the executable carries (see the program's resources).
constexpr WORD kIconGroup = 32512;
// HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) and E_FAIL.
constexpr std::int64_t kNotSupported = 0x80070032;
constexpr std::int64_t kGeneralFailure = 0x80004005;

struct IconCloser {
  void operator()(HICON icon) const noexcept { DestroyIcon(icon); }
};
struct GdiObjectCloser {
  void operator()(HBITMAP bitmap) const noexcept { DeleteObject(bitmap); }
};
struct DcCloser {
  void operator()(HDC dc) const noexcept { DeleteDC(dc); }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconCloser>;
using UniqueBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, GdiObjectCloser>;
using UniqueDc = std::unique_ptr<std::remove_pointer_t<HDC>, DcCloser>;

// The calling thread's last error in HRESULT form, or the general failure code without one.
Error system_error(const std::string& what) {
  // Read before the message is built, since later calls may overwrite the code. Error 5 becomes
  // 0x80070005; the unsigned cast keeps it positive in the 64-bit value.
  const DWORD code = GetLastError();
  const std::int64_t hr =
      code == 0 ? kGeneralFailure : static_cast<std::uint32_t>(HRESULT_FROM_WIN32(code));
  return make_error(what + " failed (" + std::to_string(code) + ")", hr);
}

// All rows of a bitmap as 32-bit uncompressed top-down pixels, through a screen-compatible DC.
Result<std::vector<std::uint8_t>> read_bitmap(HBITMAP bitmap, int width, int height) {
  UniqueDc dc(CreateCompatibleDC(nullptr));
  if (!dc) return system_error("CreateCompatibleDC");
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);  // 40
  info.bmiHeader.biWidth = width;
  // A negative height asks GetDIBits for the top row first; a positive one would give the image
  // upside down.
  info.bmiHeader.biHeight = -height;  // top-down rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  // GetDIBits may fail without setting an error, so a stale code from an earlier call is cleared
  // first.
  SetLastError(0);
  const int rows = GetDIBits(dc.get(), bitmap, 0, static_cast<UINT>(height), pixels.data(), &info,
                             DIB_RGB_COLORS);
  // The result is the number of rows copied, 0 on failure; fewer than asked would leave zeroed
  // rows at the end.
  if (rows < height) return system_error("GetDIBits");
  return pixels;
}

// The executable's icon group at the system's large-icon size.
class IconGroupLoader final : public WindowIconLoader {
 public:
  Result<WindowIcon> load() const override {
    int width = GetSystemMetrics(SM_CXICON);
    int height = GetSystemMetrics(SM_CYICON);
    // GetSystemMetrics returns 0 on failure; the fallback also keeps the later unsigned casts
    // valid.
    if (width < 1) width = 32;
    if (height < 1) height = 32;

    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return system_error("GetModuleHandleW");
    // Loaded without LR_SHARED, so the handle is ours and UniqueIcon must destroy it.
    UniqueIcon icon(static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(kIconGroup), IMAGE_ICON,
                                                  width, height, LR_DEFAULTCOLOR)));
    if (!icon) return system_error("LoadImageW");

    ICONINFO parts{};
    if (!GetIconInfo(icon.get(), &parts)) return system_error("GetIconInfo");
    // Both bitmaps are ours now, whatever happens below.
    const UniqueBitmap color(parts.hbmColor);
    const UniqueBitmap mask(parts.hbmMask);
    // Windows gives a monochrome icon no colour bitmap. The test comes after both handles are
    // wrapped, so the mask is still freed on this return.
    if (!color) return make_error("monochrome icons are not supported", kNotSupported);

    auto pixels = read_bitmap(color.get(), width, height);
    if (!pixels) return std::move(pixels).error();
    // The lambda holds the mask by reference, which works because the callee runs it, if at all,
    // before load() returns.
    return window_icon_from_bitmaps(
        static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
        std::move(pixels).value(), [&mask, width, height]() -> Result<std::vector<std::uint8_t>> {
          if (!mask) return make_error("the icon has no mask bitmap", kGeneralFailure);
          return read_bitmap(mask.get(), width, height);
        });
  }
};

}  // namespace

const WindowIconLoader& system_window_icon_loader() {
  static const IconGroupLoader loader;
  return loader;
}

}  // namespace brevanto::manifest
