// The tray's popup menu (tray_popup_win.h).
#include "tray_popup_win.h"

#include "menu_text.h"

#include <shellapi.h>

#include <string>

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

// A line as the menu shows it at `measure`: whole where it fits, or where no room is
// known; else cut in its middle to the widest that fits (menu_text.h).
std::u16string fitted(const std::u16string& whole, const MenuMeasure* measure) {
    if (measure == nullptr || measure->room() <= 0) {
        return whole;
    }
    return fitWidth(whole, measure->room(), measure->widthFunction());
}

} // namespace

Popup::Popup(HWND window, const NotifyCalls& calls) noexcept
    : window_(window), calls_(calls), menu_(calls.createPopupMenu()) {}

void Popup::write(MenuItems& items) {
    const HMENU menu = menu_.get();
    if (menu == nullptr) {
        return;
    }
    std::optional<MenuMeasure> measure;
    if (lastOpened_) {
        measure.emplace(*lastOpened_);
    }
    items.writePending([&](const MenuEntry& entry) {
        if (entry.separator) {
            (void)::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            return;
        }
        Line& line = lines_[entry.id];
        line.whole = menuText(entry.title);
        line.shown = fitted(line.whole, measure ? &*measure : nullptr);
        std::wstring text(line.shown.begin(), line.shown.end());
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING | MIIM_STATE;
        info.fState = (entry.disabled ? MFS_DISABLED : MFS_ENABLED) |
                      (entry.checked ? MFS_CHECKED : MFS_UNCHECKED);
        info.dwTypeData = text.data();
        if (entry.inMenu) {
            (void)::SetMenuItemInfoW(menu, static_cast<UINT>(entry.id), FALSE, &info);
            return;
        }
        info.fMask |= MIIM_ID | MIIM_FTYPE;
        info.fType = MFT_STRING;
        info.wID = static_cast<UINT>(entry.id);
        (void)::InsertMenuItemW(menu, static_cast<UINT>(::GetMenuItemCount(menu)), TRUE, &info);
    });
}

// Every line fitted again to the monitor where the menu opens now.
void Popup::refit(POINT at) {
    lastOpened_ = at;
    const MenuMeasure measure(at);
    for (auto& [id, line] : lines_) {
        std::u16string shown = fitted(line.whole, &measure);
        if (shown == line.shown) {
            continue;
        }
        line.shown = std::move(shown);
        std::wstring text(line.shown.begin(), line.shown.end());
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_STRING;
        info.dwTypeData = text.data();
        (void)::SetMenuItemInfoW(menu_.get(), static_cast<UINT>(id), FALSE, &info);
    }
}

Popup::Shown Popup::onIconEvent(LPARAM lParam, WPARAM wParam) {
    const IconEvent event = iconEvent(LOWORD(lParam));
    const bool wasOpen = open_;
    Shown shown;
    switch (gesture_.onEvent(event, ::GetTickCount64(), wasOpen)) {
    case MenuAt::pointer: {
        POINT at{};
        if (::GetCursorPos(&at)) {
            shown.chosen = static_cast<int>(show(at));
            shown.outcome = Outcome::closed;
        }
        break;
    }
    case MenuAt::icon:
        shown.chosen = static_cast<int>(show(iconAnchor(wParam)));
        shown.outcome = shown.chosen != 0 ? Outcome::closed : Outcome::cancelledFromKeyboard;
        break;
    case MenuAt::none:
        break;
    }
    gesture_.handled(event, ::GetTickCount64(), wasOpen);
    return shown;
}

// Opens the menu with its bottom-left corner at `at`, after bringing the window to the
// foreground, and returns once it has closed.
UINT Popup::show(POINT at) {
    if (!menu_ || open_) {
        return 0;
    }
    open_ = true;
    refit(at);
    // The foreground lets the menu close when the user clicks elsewhere; WM_NULL after it
    // makes the next click on the icon work at once.
    (void)::SetForegroundWindow(window_);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // With TPM_RETURNCMD the menu returns the chosen item instead of sending WM_COMMAND,
    // and TPM_NONOTIFY keeps its other notifications to itself: the window's procedure
    // takes no WM_COMMAND, which any program can post to it.
    const auto chosen = static_cast<UINT>(calls_.trackPopupMenu(
        menu_.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON | TPM_RETURNCMD | TPM_NONOTIFY, at.x,
        at.y, window_, nullptr));
    (void)::PostMessageW(window_, WM_NULL, 0, 0);
    open_ = false;
    return chosen;
}

} // namespace velmora::tray
