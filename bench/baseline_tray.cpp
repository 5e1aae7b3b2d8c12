// The smallest tray program the footprint benchmark compares velmora.exe with: a hidden
// window, one notification icon, one popup menu and a message loop, nothing else. It is
// built with the same compiler, flags and static run-time as the program.
//
// A left or right click on the icon opens the menu; its one item, "Sair", ends the program.
//
// Built with VELMORA_BASELINE_TASKS, it also holds what velmora's design keeps beside any
// tray, and nothing of velmora's own: two tasks that block for the program's life (the
// event loop and the periodic task). With VELMORA_BASELINE_GET as well, and an https
// address as its argument, one short-lived task GETs that address once on a WinHTTP
// session that then stays open (the initial update). The benchmark so tells the cost of
// the design from the cost of the code.
#include "handle_win.h"

#include <windows.h>

#include <shellapi.h>

#ifdef VELMORA_BASELINE_GET
#include "winhttp_get.h"

#include <memory>
#include <string>
#endif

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

#ifdef VELMORA_BASELINE_TASKS
DWORD WINAPI blockForLife(void*) {
    Sleep(INFINITE);
    return 0;
}

bool startTask(LPTHREAD_START_ROUTINE body, void* arg) {
    const velmora::win::unique_handle thread(CreateThread(nullptr, 0, body, arg, 0, nullptr));
    return static_cast<bool>(thread);
}
#endif

#ifdef VELMORA_BASELINE_GET
using unique_local_args = velmora::win::unique_any<LPWSTR*, decltype(&::LocalFree), ::LocalFree>;

// The address to GET, from the command line; the task owns it.
DWORD WINAPI getOnce(void* url) {
    const std::unique_ptr<std::wstring> owned(static_cast<std::wstring*>(url));
    // Never closed, like the program's process-wide session.
    const HINTERNET session = velmora::bench::openSession();
    return session != nullptr && velmora::bench::get(session, *owned, 1) ? 0 : 1;
}

// The initial update's task, when the command line names an address.
bool startGet() {
    int argc = 0;
    const unique_local_args argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    if (!argv || argc < 2) {
        return true;
    }
    auto url = std::make_unique<std::wstring>(argv.get()[1]);
    if (!startTask(getOnce, url.get())) {
        return false;
    }
    url.release(); // the task's now
    return true;
}
#endif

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
#ifdef VELMORA_BASELINE_TASKS
    if (!startTask(blockForLife, nullptr) || !startTask(blockForLife, nullptr)) {
        return 1;
    }
#endif
#ifdef VELMORA_BASELINE_GET
    if (!startGet()) {
        return 1;
    }
#endif

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
