// The smallest tray program the footprint benchmark compares velmora.exe with: a hidden
// window, one notification icon, one popup menu and a message loop, nothing else. It is
// built with the same compiler, flags and static run-time as the program.
//
// A left or right click on the icon opens the menu; its one item, "Sair", ends the program.
#include "handle_win.h"

#include <windows.h>

#include <shellapi.h>

namespace {

constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT kIconId = 1;
constexpr UINT kQuitCommand = 1;

// The popup menu; the window procedure shows it and main owns it.
HMENU popupMenu = nullptr;

NOTIFYICONDATAW iconData(HWND window) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = window;
    nid.uID = kIconId;
    return nid;
}

void showMenu(HWND window) {
    POINT at{};
    GetCursorPos(&at);
    SetForegroundWindow(window);
    const auto command = static_cast<UINT>(
        TrackPopupMenu(popupMenu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_LEFTALIGN | TPM_BOTTOMALIGN,
                       at.x, at.y, 0, window, nullptr));
    PostMessageW(window, WM_NULL, 0, 0);
    if (command == kQuitCommand) {
        DestroyWindow(window);
    }
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kIconMessage:
        if (LOWORD(lParam) == WM_LBUTTONUP || LOWORD(lParam) == WM_RBUTTONUP) {
            showMenu(window);
        }
        return 0;
    case WM_DESTROY: {
        NOTIFYICONDATAW nid = iconData(window);
        Shell_NotifyIconW(NIM_DELETE, &nid);
        PostQuitMessage(0);
        return 0;
    }
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

} // namespace

int main() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = L"VelmoraBaselineTray";
    if (RegisterClassExW(&wc) == 0) {
        return 1;
    }
    velmora::win::unique_hmenu menu(CreatePopupMenu());
    if (!menu || !AppendMenuW(menu.get(), MF_STRING, kQuitCommand, L"Sair")) {
        return 1;
    }
    popupMenu = menu.get();
    // Not a message-only window: the taskbar's broadcasts reach only top-level windows.
    const HWND window = CreateWindowExW(0, wc.lpszClassName, L"", WS_OVERLAPPED, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        return 1;
    }
    NOTIFYICONDATAW nid = iconData(window);
    nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    nid.uCallbackMessage = kIconMessage;
    nid.hIcon = LoadIconW(nullptr, IDI_APPLICATION); // shared: never destroyed
    lstrcpynW(nid.szTip, L"Baseline", ARRAYSIZE(nid.szTip));
    Shell_NotifyIconW(NIM_ADD, &nid);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
