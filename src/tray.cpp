// The tray shell: its hidden window and message loop, and the public operations that
// any thread calls (tray.h). It owns the rooms the shell is made of and hands each
// message to the one it concerns:
// - the notification icon (notify_icon_win.h): its add, retries and recovery, its image
//   at the DPI, its tooltip and removal;
// - the popup menu for the icon's gestures (tray_popup_win.h, icon_gesture.h);
// - the menu's items and their texts (menu_items.h, tray_menu_win.h, menu_text.h);
// - the hand-over of clicks to the waiting task (click_handover.h).
//
// Threads. One Shell lives for the process; it is allocated once and never freed, so
// that update threads may still call it while the process ends. What other threads
// change sits in it under one slim reader/writer lock, and no thread ever holds that
// lock across a call that waits for another thread or process. Only the main thread
// touches the window, the menu and the notification icon: the Run of run() below lives
// on its stack and only the window procedure reaches it. Other threads store their
// change under the lock and post a message; the main thread then applies the latest
// state. An item's title, disabled state and check mark are stored together and written
// together, new items are inserted in the order they were added, and the last change
// stored is the one shown. Changes made before the message loop runs wait in the
// window's queue and are applied when it starts. Shell_NotifyIconW waits for the
// taskbar's process; the lock is never held across it.
//
// The icon's image is made on the main thread alone: setIcon stores the source and
// posts, and the image is made when the message is handled, at the DPI the window last
// learnt, so a DPI change that comes meanwhile is never lost to an image made earlier.
//
// DPI. The image is made at the small-icon size of the taskbar's DPI: the window's at
// the start, the one WM_DPICHANGED brings, and the system's again when a new taskbar
// announces itself ("TaskbarCreated"), which also adds the icon again.
//
// Resume. WM_POWERBROADCAST's resume (and, where the system offers it, the suspend and
// resume notification of Modern Standby) runs the handler set with onResume on the main
// thread; the periodic updates' ticker looks at its schedule again there.
//
// End of a session. WM_QUERYENDSESSION is always answered TRUE. WM_ENDSESSION with
// ENDSESSION_CLOSEAPP is a request to close this program while the session goes on: it
// is no click and waits for no task; the icon goes and the exit handler runs before it
// is answered, an open menu closes and the message loop ends, whatever the ready handler
// is doing. Without it the logon ends: the icon goes and the exit handler runs, the
// message loop goes on, and the process ends with the logon.
#include "tray.h"

#include "handle_win.h"
#include "menu_text.h"
#include "notify_icon_win.h"
#include "resume_notify_win.h"
#include "shell_calls_win.h"
#include "tray_inspect.h"
#include "tray_menu_win.h"
#include "tray_popup_win.h"
#include "tray_shell_win.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::tray {

namespace {

using inspect::kCallbackMessage; // from the notification icon
constexpr wchar_t kWindowClass[] = L"VelmoraTrayWindow";

// What the main thread holds of one run: made by run() on its stack, reached only by the
// window procedure.
struct Run {
    Run(HWND w, HMENU m, std::function<void()> exit) noexcept
        : window(w), menu(m), icon(w, kCallbackMessage), onExit(std::move(exit)) {}

    HWND window;
    HMENU menu;
    NotifyIcon icon;
    Popup popup;
    std::function<void()> onExit;
    bool exitRan = false;
    bool running = false; // the message loop runs
    UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
};

// Asks the main thread to apply the stored items. Under the lock.
void postMenu(Shell& s) {
    if (s.window && !s.menuPosted) {
        s.menuPosted = (::PostMessageW(s.window, kMenuMessage, 0, 0) != FALSE);
    }
}

// Asks the main thread to hand the latest image and tooltip over. Under the lock.
void postRefresh(Shell& s) {
    if (s.window && !s.refreshPosted) {
        s.refreshPosted = (::PostMessageW(s.window, kRefreshMessage, 0, 0) != FALSE);
    }
}

// Changes one item's stored state whole under the lock, for the main thread to apply.
template <class Change>
void changeItem(MenuItem handle, Change change) {
    Shell& s = shell();
    if (handle.ui != &s) {
        return;
    }
    const auto guard = s.lock.lock_exclusive();
    if (s.items.change(handle.id, change)) {
        postMenu(s);
    }
}

MenuItem appendItem(std::string_view title, std::string_view tooltip, bool checked) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    const int id = s.items.append(title, tooltip, checked);
    postMenu(s);
    return MenuItem{&s, id};
}

// --- main thread ---------------------------------------------------------------------

// Hands the stored sources and tooltip to the icon.
void refreshIcon(Shell& s, Run& run) {
    std::vector<IcoSource> sources;
    std::wstring tip;
    {
        const auto guard = s.lock.lock_exclusive();
        s.refreshPosted = false;
        sources.swap(s.sources);
        tip = s.tip;
    }
    run.icon.update(std::move(sources), std::move(tip));
}

void applyMenu(Shell& s) {
    const auto guard = s.lock.lock_exclusive();
    s.menuPosted = false;
    if (s.menu) {
        writeMenu(s.menu, s.items);
    }
}

// Removes the icon and runs the exit handler, each once.
void finish(Run& run) {
    run.icon.remove();
    if (!run.exitRan) {
        run.exitRan = true;
        if (run.onExit) {
            run.onExit();
        }
    }
}

// A click on a menu item: given to the first task waiting on that item, or dropped.
void offerClick(Shell& s, int id) {
    {
        const auto guard = s.lock.lock_exclusive();
        const MenuEntry* item = s.items.item(id);
        if (!item || item->disabled) {
            return;
        }
    }
    (void)s.clicks.offer(id);
}

// Asks the main thread, once per run, to close the window and so end the message loop.
void askQuit(Shell& s) {
    const auto guard = s.lock.lock_exclusive();
    if (s.quitAsked || !s.window) {
        return;
    }
    s.quitAsked = true;
    (void)::PostMessageW(s.window, kQuitMessage, 0, 0);
}

// WM_ENDSESSION. ENDSESSION_CLOSEAPP: a request to close this program while the session
// goes on (the Restart Manager, for an installer). Also with ENDSESSION_LOGOFF beside it
// the process is expected to be gone, so ending it is right either way. It is no click
// and waits for no task: whatever the ready handler is doing (a first-run box open, an
// exchange under way), the icon goes before the answer, an open menu closes, and the
// message loop ends, so that run returns. Without it the logon ends (log-off, restart,
// shut-down: lParam 0, ENDSESSION_LOGOFF, ENDSESSION_CRITICAL) and the process with it.
void onEndSession(Shell& s, Run& run, WPARAM ending, LPARAM form) {
    if (!ending) {
        return;
    }
    finish(run);
    if ((static_cast<DWORD>(form) & ENDSESSION_CLOSEAPP) != 0) {
        if (run.popup.isOpen()) {
            (void)::EndMenu();
        }
        askQuit(s);
    }
}

// WM_POWERBROADCAST: a resume from sleep runs the resume handler.
void onPowerBroadcast(Shell& s, WPARAM event) {
    if (event != PBT_APMRESUMEAUTOMATIC && event != PBT_APMRESUMESUSPEND) {
        return;
    }
    std::function<void()> handler;
    {
        const auto guard = s.lock.lock_exclusive();
        handler = s.onResume;
    }
    if (handler) {
        handler();
    }
}

// Every change made before a flush posted its message ahead of it, or found one on its
// way; whatever is still pending is applied now, and then `done` is set.
void onFlush(Shell& s, Run& run, HANDLE done) {
    applyMenu(s);
    bool refresh = false;
    {
        const auto guard = s.lock.lock_exclusive();
        refresh = s.refreshPosted;
    }
    if (refresh) {
        refreshIcon(s, run);
    }
    (void)::SetEvent(done);
}

void onDestroy(Shell& s, Run& run) {
    {
        const auto guard = s.lock.lock_exclusive();
        s.window = nullptr;
    }
    if (run.running) {
        finish(run);
        ::PostQuitMessage(0);
    }
}

LRESULT handle(Shell& s, Run& run, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kCallbackMessage:
        run.popup.onIconEvent(run.window, run.menu, lParam, wParam);
        return 0;
    case WM_TIMER:
        (void)run.icon.onTimer(wParam);
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == 0 && lParam == 0) {
            offerClick(s, LOWORD(wParam));
        }
        return 0;
    case kRefreshMessage:
        refreshIcon(s, run);
        return 0;
    case kMenuMessage:
        applyMenu(s);
        return 0;
    case kFlushMessage:
        onFlush(s, run, reinterpret_cast<HANDLE>(lParam));
        return 0;
    case kQuitMessage:
        (void)::DestroyWindow(run.window);
        return 0;
    case WM_POWERBROADCAST:
        onPowerBroadcast(s, wParam);
        return TRUE;
    case WM_DPICHANGED: // the new DPI is in wParam; the hidden window needs no new frame
        run.icon.onDpiChanged(LOWORD(wParam));
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE; // nothing here holds a log-off or an installer back
    case WM_ENDSESSION:
        onEndSession(s, run, wParam, lParam);
        return 0;
    case WM_DESTROY:
        onDestroy(s, run);
        return 0;
    default:
        break;
    }
    if (message == run.taskbarCreated && run.taskbarCreated != 0) {
        run.icon.onTaskbarCreated();
        return 0;
    }
    return ::DefWindowProcW(run.window, message, wParam, lParam);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Set by run() once the window is made, before any message is processed.
    auto* run = reinterpret_cast<Run*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (run == nullptr) {
        return ::DefWindowProcW(window, message, wParam, lParam);
    }
    return handle(shell(), *run, message, wParam, lParam);
}

// Lets "TaskbarCreated" through the window's message filter, which holds back messages
// from processes of a lower integrity level (Explorer's, when this program runs elevated).
void allowTaskbarCreated(const Run& run) {
    (void)shellCalls().allowMessage(run.window, run.taskbarCreated);
}

bool registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A new run starts with none of the last one's state, but its item ids go on counting.
void resetShared(Shell& s) {
    const auto guard = s.lock.lock_exclusive();
    s.items.clear();
    s.tip.clear();
    s.sources.clear();
    s.onResume = nullptr;
    s.quitAsked = false;
    s.menuPosted = false;
    s.refreshPosted = false;
}

// The window procedure no longer reaches the run, which ends: for a window that outlives
// it (destroyed by its owner after the run, or left by a failed message loop).
void detach(const Run& run) noexcept {
    if (::IsWindow(run.window)) {
        (void)::SetWindowLongPtrW(run.window, GWLP_USERDATA, 0);
    }
}

void publish(Shell& s, HWND window, HMENU menu) {
    const auto guard = s.lock.lock_exclusive();
    s.window = window;
    s.menu = menu;
}

} // namespace

Shell& shell() {
    static Shell* const instance = new Shell;
    return *instance;
}

void Shell::setItemTitle(int id, std::string_view title) {
    changeItem(MenuItem{this, id}, [&](MenuEntry& e) { e.title = std::string(title); });
}

void Shell::setTooltip(std::string_view text) {
    const auto shown = tipText(text);
    if (!shown) {
        return;
    }
    const auto guard = lock.lock_exclusive();
    tip = std::wstring(shown->begin(), shown->end());
    postRefresh(*this);
}

int run(std::function<void()> onReady, std::function<void()> onExit) {
    Shell& s = shell();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    resetShared(s);
    if (!registerClass(instance)) {
        return 1;
    }
    // Not HWND_MESSAGE: a message-only window would not hear "TaskbarCreated".
    win::unique_hwnd window(::CreateWindowExW(0, kWindowClass, L"Velmora", WS_OVERLAPPED, 0, 0, 0,
                                              0, nullptr, nullptr, instance, nullptr));
    win::unique_hmenu menu(::CreatePopupMenu());
    if (!window || !menu) {
        return 1;
    }
    Run r(window.get(), menu.get(), std::move(onExit));
    (void)::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&r));
    publish(s, window.get(), menu.get());
    allowTaskbarCreated(r);
    const unique_resume_notify resume = registerResume(window.get());
    r.icon.add();
    try {
        std::thread([ready = std::move(onReady)] {
            if (ready) {
                ready();
            }
        }).detach(); // ends with the process; the shell it uses is never freed
    } catch (const std::system_error&) {
        r.icon.remove();
        publish(s, nullptr, nullptr);
        detach(r);
        return 1;
    }

    // From here the quit message closes the window (see onDestroy).
    r.running = true;
    (void)window.release();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    r.running = false;
    publish(s, nullptr, nullptr);
    detach(r);
    return 0;
}

void setIcon(IcoSource source) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    if (s.window) {
        s.sources.push_back(std::move(source));
        postRefresh(s);
    }
}

void setTooltip(std::string_view text) {
    shell().setTooltip(text);
}

MenuItem addItem(std::string_view title, std::string_view tooltip) {
    return appendItem(title, tooltip, false);
}

MenuItem addCheckItem(std::string_view title, std::string_view tooltip, bool checked) {
    return appendItem(title, tooltip, checked);
}

void addSeparator() {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    s.items.appendSeparator();
    postMenu(s);
}

void setTitle(MenuItem item, std::string_view title) {
    if (item.ui) {
        item.ui->setItemTitle(item.id, title);
    }
}

void disable(MenuItem item) {
    changeItem(item, [](MenuEntry& e) { e.disabled = true; });
}

void check(MenuItem item) {
    changeItem(item, [](MenuEntry& e) { e.checked = true; });
}

void uncheck(MenuItem item) {
    changeItem(item, [](MenuEntry& e) { e.checked = false; });
}

MenuItem waitForClick(std::span<const MenuItem> items) {
    Shell& s = shell();
    std::vector<int> ids;
    for (const MenuItem& item : items) {
        if (item.ui == &s) {
            ids.push_back(item.id);
        }
    }
    return MenuItem{&s, s.clicks.wait(ids)};
}

void quit() {
    askQuit(shell());
}

void onResume(std::function<void()> handler) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    s.onResume = std::move(handler);
}

TrayUi& ui() {
    return shell();
}
} // namespace velmora::tray
