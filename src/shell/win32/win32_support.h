// The window shell's names for the shared Win32 owners and conversions (src/base/win32).
#pragma once

#include "src/base/win32/win32.h"

namespace brevanto::shell::win32 {

using brevanto::win32::ComPtr;
using brevanto::win32::hresult_error;
using brevanto::win32::hresult_text;
using brevanto::win32::last_error;
using brevanto::win32::narrow;
using brevanto::win32::UniqueBitmap;
using brevanto::win32::UniqueHandle;
using brevanto::win32::UniqueIcon;
using brevanto::win32::UniqueModule;
using brevanto::win32::UniqueWindow;
using brevanto::win32::wide;

}  // namespace brevanto::shell::win32
