// The system's table of system calls (notify_calls_win.h). A constant table of plain
// functions: nothing here has a destructor.
#include "notify_calls_win.h"

#include "dll_binding_win.h"

namespace velmora::tray {

namespace {

// The wrappers use the default calling convention, as the table's pointers do; the API functions
// are WINAPI, which differs on 32-bit x86.
BOOL notifyIcon(DWORD message, NOTIFYICONDATAW* data) {
    return ::Shell_NotifyIconW(message, data);
}

HMENU createPopupMenu() {
    return ::CreatePopupMenu();
}

// With TPM_RETURNCMD in the flags, the result is the chosen command's id, or 0 for none, rather
// than a success flag, so it is passed on untouched.
BOOL trackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND window, LPTPMPARAMS params) {
    return ::TrackPopupMenuEx(menu, flags, x, y, window, params);
}

// Named arrays, because a string literal cannot itself be a template argument of win::bound.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kMessageFilter[] = "ChangeWindowMessageFilterEx"; // Windows 7
constexpr char kDpiForWindow[] = "GetDpiForWindow";              // Windows 10 1607
constexpr char kDpiForSystem[] = "GetDpiForSystem";              // Windows 10 1607
using MessageFilterFn = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DpiForSystemFn = UINT(WINAPI*)();

// A system without the function gives false, just as a refused change does.
bool allowMessage(HWND window, UINT message) {
    const auto filter = win::bound<MessageFilterFn, kUser32, kMessageFilter>();
    return filter != nullptr && filter(window, message, MSGFLT_ALLOW, nullptr) != FALSE;
}

HWND createWindow(const wchar_t* windowClass, const wchar_t* title, DWORD style, HWND parent,
                  HINSTANCE instance) {
    return ::CreateWindowExW(0, windowClass, title, style, 0, 0, 0, 0, parent, nullptr, instance,
                             nullptr);
}

UINT windowDpi(HWND window) {
    // A null window, a missing function or a reported 0 each lead on to the system's DPI.
    if (const auto forWindow = win::bound<DpiForWindowFn, kUser32, kDpiForWindow>();
        forWindow != nullptr && window != nullptr) {
        if (const UINT dpi = forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const auto forSystem = win::bound<DpiForSystemFn, kUser32, kDpiForSystem>();
    return forSystem != nullptr ? forSystem() : 0;
}

// The initialisers are positional and must follow the order of NotifyCalls's members.
constexpr NotifyCalls kSystem{notifyIcon,   createPopupMenu, trackPopupMenu,
                              allowMessage, createWindow,    windowDpi};

} // namespace

// The table has static storage, so the reference outlives every run that uses it.
const NotifyCalls& systemNotifyCalls() noexcept {
    return kSystem;
}

} // namespace velmora::tray
