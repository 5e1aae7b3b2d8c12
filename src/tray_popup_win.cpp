// The popup menu of the icon's gestures (tray_popup_win.h).
#include "tray_popup_win.h"

#include "shell_calls_win.h"

#include <shellapi.h>

namespace velmora::tray {

namespace {

IconEvent iconEvent(UINT event) noexcept {
    switch (event) {
    case WM_MOUSEMOVE:
        return IconEvent::mouseMove;
    case WM_LBUTTONUP:
        return IconEvent::leftUp;
    case WM_RBUTTONUP:
        return IconEvent::rightUp;
    case NIN_KEYSELECT:
        return IconEvent::keySelect;
    case WM_CONTEXTMENU:
        return IconEvent::contextMenu;
    default:
        return IconEvent::other;
    }
}

// Where a keyboard event says the icon is: with version 4 of the interface, its anchor
// point in wParam, in screen coordinates.
POINT iconAnchor(WPARAM wParam) noexcept {
    const auto packed = static_cast<DWORD>(wParam);
    return POINT{static_cast<short>(LOWORD(packed)), static_cast<short>(HIWORD(packed))};
}

} // namespace

void Popup::onIconEvent(HWND window, HMENU menu, LPARAM lParam, WPARAM wParam) {
    const IconEvent event = iconEvent(LOWORD(lParam));
    const bool wasOpen = open_;
    switch (gesture_.onEvent(event, ::GetTickCount64(), wasOpen)) {
    case MenuAt::pointer: {
        POINT at{};
        if (::GetCursorPos(&at)) {
            show(window, menu, at);
        }
        break;
    }
    case MenuAt::icon:
        show(window, menu, iconAnchor(wParam));
        break;
    case MenuAt::none:
        break;
    }
    gesture_.handled(event, ::GetTickCount64(), wasOpen);
}

// Opens the menu with its bottom-left corner at `at`, after bringing the window to the
// foreground, and returns once it has closed.
void Popup::show(HWND window, HMENU menu, POINT at) {
    if (menu == nullptr || open_) {
        return;
    }
    open_ = true;
    // The foreground lets the menu close when the user clicks elsewhere; WM_NULL after it
    // makes the next click on the icon work at once.
    (void)::SetForegroundWindow(window);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    (void)shellCalls().trackPopupMenu(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y,
                                      window, nullptr);
    (void)::PostMessageW(window, WM_NULL, 0, 0);
    open_ = false;
}

} // namespace velmora::tray
