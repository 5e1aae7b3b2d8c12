// The system calls through which the tray reaches the notification area, the popup
// menu and the message filter: a table of plain functions, the system's own by default.
// The tray's tests put a table of their own in its place (tray_inspect.h) to see what
// the notification area was told and to make it fail as a busy or missing taskbar does.
// Read on the main thread; replaced only while no run is under way.
#pragma once

#include <windows.h>

#include <shellapi.h>

namespace velmora::tray {

struct ShellCalls {
    // Shell_NotifyIconW.
    BOOL (*notifyIcon)(DWORD message, NOTIFYICONDATAW* data);
    // TrackPopupMenuEx.
    BOOL (*trackPopupMenu)(HMENU menu, UINT flags, int x, int y, HWND window, LPTPMPARAMS params);
    // Lets `message` through the window's message filter (ChangeWindowMessageFilterEx,
    // missing before Windows 7); true when it is let through.
    bool (*allowMessage)(HWND window, UINT message);
};

// The system's own calls.
[[nodiscard]] const ShellCalls& systemShellCalls() noexcept;

// The table in use.
[[nodiscard]] const ShellCalls& shellCalls() noexcept;

} // namespace velmora::tray
