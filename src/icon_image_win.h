// The tray icon's image: made from an ICO container at the small-icon size of a DPI,
// the size the notification area shows, and the DPI the taskbar draws at. Plain
// functions; the tray calls them on its main thread alone (notify_icon_win.h).
#pragma once

#include "handle_win.h"
#include "tray.h"

#include <windows.h>

namespace velmora::tray {

// The DPI the taskbar draws at, as far as the system tells: the hidden window's (it
// lies on the primary monitor, with the taskbar's notification area), else the
// system's; 0 where neither can be asked.
[[nodiscard]] UINT taskbarDpi(HWND window) noexcept;

// The image of the source's container at the small-icon size of `dpi` (0: the system's
// metrics as they are). The source assembles its container afresh, and it is freed
// before this returns, so that the tray holds none between sizes.
// Null when the source gives no image.
[[nodiscard]] win::unique_hicon iconImage(const IcoSource& source, UINT dpi);

} // namespace velmora::tray
