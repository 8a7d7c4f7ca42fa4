/*
 * Makes a Windows icon from RGBA pixels: it checks the size, copies the pixels into a 32-bit
 * colour bitmap, adds a one-bit mask and lets the system join the two. A step that fails gives
 * back an empty icon.
 */
#include "src/shell/win32/rgba_icon.h"

#include <cstdint>
#include <vector>

namespace brevanto::shell::win32 {

UniqueIcon icon_from_rgba(const WindowIcon& icon) {
  if (icon.width == 0 || icon.height == 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * icon.height * 4) {
    return {};
  }
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof header;
  header.bV5Width = static_cast<LONG>(icon.width);
  header.bV5Height = -static_cast<LONG>(icon.height);  // top-down rows
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  // Read as a little-endian number, these masks put the bytes in memory as blue, green, red,
  // alpha, which is why the loop below swaps red and blue.
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  UniqueBitmap color(CreateDIBSection(screen, reinterpret_cast<const BITMAPINFO*>(&header),
                                      DIB_RGB_COLORS, &bits, nullptr, 0));
  if (screen) ReleaseDC(nullptr, screen);
  if (!color || !bits) return {};
  auto* out = static_cast<std::uint8_t*>(bits);
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    out[i] = icon.rgba[i + 2];
    out[i + 1] = icon.rgba[i + 1];
    out[i + 2] = icon.rgba[i];
    out[i + 3] = icon.rgba[i + 3];
  }
  // Rows of a one-bit bitmap fill whole 16-bit words: a width of 17 takes two words, 4 bytes. The
  // zero bits mask nothing out.
  const std::size_t mask_stride = ((icon.width + 15) / 16) * 2;
  std::vector<std::uint8_t> mask_bits(mask_stride * icon.height, 0);
  UniqueBitmap mask(CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1,
                                 mask_bits.data()));
  if (!mask) return {};
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = color.get();
  info.hbmMask = mask.get();
  return UniqueIcon(CreateIconIndirect(&info));  // copies both bitmaps
}

}  // namespace brevanto::shell::win32
