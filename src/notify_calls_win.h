// The system calls through which the tray makes its windows and reaches the notification
// area, the popup menu and the message filter: a table of plain functions that run() hands
// to the owners that use it (NotifyIcon, Popup). The program runs with the system's table;
// the tray's tests run the tray with a table of their own that records the calls and can
// make them fail as a busy or missing taskbar, or a desktop not ready yet, does. Main
// thread. See docs/ARCHITECTURE.md, "The tray shell".
#pragma once

#include <windows.h>

#include <shellapi.h>

#include <functional>

namespace velmora::tray {

struct NotifyCalls {
    // Shell_NotifyIconW.
    BOOL (*notifyIcon)(DWORD message, NOTIFYICONDATAW* data);
    // CreatePopupMenu.
    HMENU (*createPopupMenu)();
    // TrackPopupMenuEx.
    BOOL (*trackPopupMenu)(HMENU menu, UINT flags, int x, int y, HWND window, LPTPMPARAMS params);
    // Lets `message` through the window's message filter (ChangeWindowMessageFilterEx,
    // missing before Windows 7); true when it is let through.
    bool (*allowMessage)(HWND window, UINT message);
    // CreateWindowExW, for run()'s two windows (no extended style, position, size or
    // menu); null when the window is refused.
    HWND(*createWindow)
    (const wchar_t* windowClass, const wchar_t* title, DWORD style, HWND parent,
     HINSTANCE instance);
    // The DPI the system reports for the window (GetDpiForWindow), else the system's
    // (GetDpiForSystem; both missing before Windows 10 1607); 0 where neither can be
    // asked.
    UINT (*windowDpi)(HWND window);
};

// The system's own calls.
[[nodiscard]] const NotifyCalls& systemNotifyCalls() noexcept;

// tray::run (tray.h) with `calls` in place of the system's table; the table must outlive
// the run.
[[nodiscard]] int run(std::function<void()> onReady, std::function<void()> onExit,
                      const NotifyCalls& calls);

} // namespace velmora::tray
