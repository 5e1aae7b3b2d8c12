// The tray's private window messages and its notification icon's identifier. The icon's
// callback message arrives at the top-level window (VelmoraTrayWindow), as the
// notification area needs it; the others are posted by any thread to the tray's
// message-only window, which receives no broadcasts and is not enumerated, so that no
// other program reaches them by accident. See docs/ARCHITECTURE.md, "The tray".
#pragma once

#include <windows.h>

namespace velmora::tray {

// The notification icon's uID, and the message its events come with (version 4 of the
// interface: the event in LOWORD(lParam), the icon's uID in HIWORD(lParam)).
inline constexpr UINT kIconId = 1;
inline constexpr UINT kCallbackMessage = WM_APP + 1;

// Posted to the message-only window.
inline constexpr UINT kQuitMessage = WM_APP + 2;    // quit(): close the top-level window
inline constexpr UINT kRefreshMessage = WM_APP + 3; // an image or tooltip waits to be shown
inline constexpr UINT kMenuMessage = WM_APP + 4;    // menu items wait to be written

} // namespace velmora::tray
