/*
 * Supplies the tray with a table of calls that note what was asked, fail on request, and otherwise
 * pass on to tray::systemNotifyCalls(). Tests set the failures and the DPI beforehand and read a
 * copy of the record afterwards. One mutex guards all this shared state, and it is not held while
 * a system call runs: a popup menu blocks until it closes, and notifyState() would have to wait
 * for it.
 */
#include "notify_calls_recorder.h"

#include <windows.h>

#include <shellapi.h>

#include <mutex>

namespace velmora::test {

namespace {

std::mutex lock;
NotifyState record;
int failsLeft = 0;
AddFailure failHow = AddFailure::notAdded;
HMENU lastMenu = nullptr;
int windowFailsLeft = 0;
WindowKind windowFailKind = WindowKind::topLevel;
// Zero means that windowDpi asks the system.
UINT reportedDpi = 0;

int iconWidth(HICON icon) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) {
        return 0;
    }
    BITMAP bm{};
    // An icon without a colour bitmap gives width 0, which recordDone takes as unknown, keeping
    // the last size.
    const int width = ::GetObjectW(info.hbmColor, sizeof bm, &bm) != 0 ? bm.bmWidth : 0;
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return width;
}

// Called after the system has accepted the message, so adds counts successes while addAttempts
// counts tries.
void recordDone(DWORD message, const NOTIFYICONDATAW& data) {
    // hIcon has a meaning only when NIF_ICON is set. The measuring is done before the lock is
    // taken.
    const int width = (data.uFlags & NIF_ICON) != 0 && data.hIcon ? iconWidth(data.hIcon) : 0;
    const std::scoped_lock guard(lock);
    switch (message) {
    case NIM_ADD:
    case NIM_MODIFY:
        record.adds += message == NIM_ADD ? 1 : 0;
        record.shown = true;
        record.hasImage = (data.uFlags & NIF_ICON) != 0 && data.hIcon != nullptr;
        if ((data.uFlags & NIF_TIP) != 0) {
            record.tip = data.szTip;
        }
        if (width != 0) {
            record.iconSize = width;
        }
        break;
    case NIM_SETVERSION:
        ++record.setVersions;
        break;
    case NIM_DELETE:
        record.shown = false;
        break;
    default:
        break;
    }
}

BOOL notifyIcon(DWORD message, NOTIFYICONDATAW* data) {
    // Counted before the call is passed on, whatever the system then answers.
    if (message == NIM_SETFOCUS) {
        const std::scoped_lock guard(lock);
        ++record.focusReturns;
    }
    if (message == NIM_ADD) {
        bool fail = false;
        AddFailure how = AddFailure::notAdded;
        {
            const std::scoped_lock guard(lock);
            ++record.addAttempts;
            // After failAdds(2, how) two adds return FALSE and the third reaches the system:
            // addAttempts is 3 and adds is 1.
            if (failsLeft > 0) {
                --failsLeft;
                fail = true;
                how = failHow;
            }
        }
        if (fail) {
            // The icon really is added but the caller is told it was not; the record does not show
            // it, since recordDone is skipped.
            if (how == AddFailure::tookEffect) {
                (void)tray::systemNotifyCalls().notifyIcon(NIM_ADD, data);
            }
            return FALSE;
        }
    }
    const BOOL done = tray::systemNotifyCalls().notifyIcon(message, data);
    if (done) {
        recordDone(message, *data);
    }
    return done;
}

HMENU createPopupMenu() {
    const HMENU menu = tray::systemNotifyCalls().createPopupMenu();
    const std::scoped_lock guard(lock);
    lastMenu = menu;
    return menu;
}

BOOL trackPopupMenu(HMENU menu, UINT flags, int x, int y, HWND window, LPTPMPARAMS params) {
    {
        const std::scoped_lock guard(lock);
        // Counted first, because the call below returns only when the menu has closed.
        ++record.menus;
    }
    return tray::systemNotifyCalls().trackPopupMenu(menu, flags, x, y, window, params);
}

bool allowMessage(HWND window, UINT message) {
    const bool allowed = tray::systemNotifyCalls().allowMessage(window, message);
    // Registering the same name again gives the same message number, so this matches the one the
    // tray registered.
    if (message == ::RegisterWindowMessageW(L"TaskbarCreated")) {
        const std::scoped_lock guard(lock);
        record.filterAllowsTaskbarCreated = allowed;
    }
    return allowed;
}

HWND createWindow(const wchar_t* windowClass, const wchar_t* title, DWORD style, HWND parent,
                  HINSTANCE instance) {
    {
        const std::scoped_lock guard(lock);
        ++record.windowAttempts;
        const WindowKind kind =
            parent == HWND_MESSAGE ? WindowKind::messageOnly : WindowKind::topLevel;
        // A window of the other kind goes through and does not use up a failure.
        if (windowFailsLeft > 0 && kind == windowFailKind) {
            --windowFailsLeft;
            return nullptr;
        }
    }
    return tray::systemNotifyCalls().createWindow(windowClass, title, style, parent, instance);
}

UINT windowDpi(HWND window) {
    {
        const std::scoped_lock guard(lock);
        if (reportedDpi != 0) {
            return reportedDpi;
        }
    }
    return tray::systemNotifyCalls().windowDpi(window);
}

// Filled by position, so the order must follow the fields of tray::NotifyCalls.
constexpr tray::NotifyCalls kRecording{notifyIcon,   createPopupMenu, trackPopupMenu,
                                       allowMessage, createWindow,    windowDpi};

} // namespace

const tray::NotifyCalls& recordingNotifyCalls() noexcept {
    return kRecording;
}

// Leaves pending failures and the last menu as they are; failAdds and failWindows with 0 end the
// failures.
void resetRecord() {
    const std::scoped_lock guard(lock);
    record = {};
    reportedDpi = 0;
}

void reportDpi(UINT dpi) {
    const std::scoped_lock guard(lock);
    reportedDpi = dpi;
}

HMENU lastPopupMenu() {
    const std::scoped_lock guard(lock);
    return lastMenu;
}

NotifyState notifyState() {
    const std::scoped_lock guard(lock);
    return record;
}

// Replaces what is left of an earlier count and does not add to it.
void failAdds(int n, AddFailure how) {
    const std::scoped_lock guard(lock);
    failsLeft = n;
    failHow = how;
}

void failWindows(int n, WindowKind kind) {
    const std::scoped_lock guard(lock);
    windowFailsLeft = n;
    windowFailKind = kind;
}

} // namespace velmora::test
