// The tray's windows and message loop, and its public operations (tray.h).
//
// Main thread: run() makes the top-level window VelmoraTrayWindow, which receives what
// the system and the shell send (the icon's events, "TaskbarCreated", power, DPI, end of
// session, WM_CLOSE), and a message-only window that receives the tray's private
// messages (tray_messages_win.h). Any program on the desktop can post to either window,
// so what a message can do is bounded by what its sender may ask: a chosen menu item
// comes from the menu's own result, never from WM_COMMAND, and the window ends only
// through WM_CLOSE, the end of the session, or a quit() that this process asked for.
// The TrayWindow below lives on run()'s stack and only the two window procedures reach
// it; it owns the notification icon (notify_icon_win.h) and the popup menu
// (tray_popup_win.h).
//
// Any thread: the public operations store their change in the TrayState (tray_state_win.h)
// under its lock and post a private message; the main thread then applies the latest
// state. The lock is never held across a call that waits for another thread or process
// (Shell_NotifyIconW waits for the taskbar's).
//
// See docs/ARCHITECTURE.md, "The tray".
#include "tray.h"

#include "dll_binding_win.h"
#include "handle_win.h"
#include "menu_text.h"
#include "notify_calls_win.h"
#include "notify_icon_win.h"
#include "tray_messages_win.h"
#include "tray_popup_win.h"
#include "tray_state_win.h"

#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::tray {

namespace {

constexpr wchar_t kWindowClass[] = L"VelmoraTrayWindow";
constexpr wchar_t kMessageClass[] = L"VelmoraTrayMessages";

// RegisterSuspendResumeNotification and its counterpart (Windows 8), looked up at run
// time: Windows 7 reports a resume by WM_POWERBROADCAST alone.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kRegisterResume[] = "RegisterSuspendResumeNotification";
constexpr char kUnregisterResume[] = "UnregisterSuspendResumeNotification";
using RegisterResumeFn = HPOWERNOTIFY(WINAPI*)(HANDLE, DWORD);
using UnregisterResumeFn = BOOL(WINAPI*)(HPOWERNOTIFY);

void unregisterResume(HPOWERNOTIFY notify) noexcept {
    if (const auto fn = win::bound<UnregisterResumeFn, kUser32, kUnregisterResume>()) {
        (void)fn(notify);
    }
}
using unique_resume_notify =
    win::unique_any<HPOWERNOTIFY, decltype(&unregisterResume), unregisterResume>;

// Asks for the system's suspend and resume to be reported to `window`, so that a resume
// from Modern Standby comes as WM_POWERBROADCAST too. Null where the system lacks it.
unique_resume_notify registerResume(HWND window) noexcept {
    const auto fn = win::bound<RegisterResumeFn, kUser32, kRegisterResume>();
    return unique_resume_notify(fn != nullptr ? fn(window, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr);
}

// The main thread's state while run() runs.
struct TrayWindow {
    TrayWindow(HWND w, HWND m, const NotifyCalls& calls, std::function<void()> exit) noexcept
        : window(w), messages(m), icon(w, calls), popup(w, calls), onExit(std::move(exit)) {}

    HWND window;   // VelmoraTrayWindow
    HWND messages; // the message-only window
    NotifyIcon icon;
    Popup popup;
    std::function<void()> onExit;
    bool exitRan = false;
    bool running = false; // the message loop runs
    bool closing = false; // this process destroys the window (WM_DESTROY is its own)
    UINT taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
};

// Asks the main thread to write the stored items. Under the lock.
void postMenu(TrayState& s) {
    if (s.messages && !s.menuPosted) {
        s.menuPosted = (::PostMessageW(s.messages, kMenuMessage, 0, 0) != FALSE);
    }
}

// Asks the main thread to hand the latest image and tooltip over. Under the lock.
void postRefresh(TrayState& s) {
    if (s.messages && !s.refreshPosted) {
        s.refreshPosted = (::PostMessageW(s.messages, kRefreshMessage, 0, 0) != FALSE);
    }
}

// Changes one item's stored state whole under the lock, for the main thread to apply.
template <class Change>
void changeItem(MenuItem handle, Change change) {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    if (s.items.change(handle.id, change)) {
        postMenu(s);
    }
}

MenuItem appendItem(std::string_view title, std::string_view tooltip, bool checked) {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    const int id = s.items.append(title, tooltip, checked);
    postMenu(s);
    return MenuItem{id};
}

// Asks the main thread, once per run, to close the window and so end the message loop.
void askQuit(TrayState& s) {
    const auto guard = s.lock.lock_exclusive();
    if (s.quitAsked || !s.messages) {
        return;
    }
    s.quitAsked = true;
    (void)::PostMessageW(s.messages, kQuitMessage, 0, 0);
}

// --- main thread ---------------------------------------------------------------------

// Hands the stored sources and tooltip to the icon.
void refreshIcon(TrayState& s, TrayWindow& tw) {
    std::vector<IcoSource> sources;
    std::wstring tip;
    {
        const auto guard = s.lock.lock_exclusive();
        s.refreshPosted = false;
        sources.swap(s.sources);
        tip = s.tip;
    }
    tw.icon.update(std::move(sources), std::move(tip));
}

void writeMenu(TrayState& s, TrayWindow& tw) {
    const auto guard = s.lock.lock_exclusive();
    s.menuPosted = false;
    tw.popup.write(s.items);
}

// Removes the icon and runs the exit handler, each once.
void finish(TrayWindow& tw) {
    tw.icon.remove();
    if (!tw.exitRan) {
        tw.exitRan = true;
        if (tw.onExit) {
            tw.onExit();
        }
    }
}

// A click on a menu item: given to the first task waiting on that item, or dropped.
void offerClick(TrayState& s, int id) {
    {
        const auto guard = s.lock.lock_exclusive();
        const MenuEntry* item = s.items.item(id);
        if (!item || item->disabled) {
            return;
        }
    }
    (void)s.clicks.offer(id);
}

// WM_ENDSESSION. ENDSESSION_CLOSEAPP: a request to close this program while the session
// goes on (the Restart Manager, for an installer). Also with ENDSESSION_LOGOFF beside it
// the process is expected to be gone, so ending it is right either way. It is no click
// and waits for no task: whatever the ready handler is doing (a first-run box open, an
// exchange under way), the icon goes before the answer, an open menu closes, and the
// message loop ends, so that run returns. Without it the logon ends (log-off, restart,
// shut-down: lParam 0, ENDSESSION_LOGOFF, ENDSESSION_CRITICAL) and the process with it.
void onEndSession(TrayState& s, TrayWindow& tw, WPARAM ending, LPARAM form) {
    if (!ending) {
        return;
    }
    finish(tw);
    if ((static_cast<DWORD>(form) & ENDSESSION_CLOSEAPP) != 0) {
        if (tw.popup.isOpen()) {
            (void)::EndMenu();
        }
        askQuit(s);
    }
}

// WM_POWERBROADCAST: a resume from sleep runs the resume handler.
void onPowerBroadcast(TrayState& s, WPARAM event) {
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

// The icon's events. Version 4 of the interface puts the icon's uID in HIWORD(lParam).
// The item chosen in the menu that an event opened is the one click it can give.
void onIconEvent(TrayState& s, TrayWindow& tw, WPARAM wParam, LPARAM lParam) {
    if (HIWORD(lParam) != kIconId) {
        return;
    }
    const Popup::Shown shown = tw.popup.onIconEvent(lParam, wParam);
    // A menu opened from the keyboard and cancelled gives the focus back to the
    // notification area, as Shell_NotifyIcon's documentation asks.
    if (shown.outcome == Popup::Outcome::cancelledFromKeyboard) {
        tw.icon.returnFocus();
    }
    if (shown.chosen != 0) {
        offerClick(s, shown.chosen);
    }
}

// Destroys the top-level window, which ends the message loop (see onDestroy).
void closeWindow(TrayWindow& tw) {
    tw.closing = true;
    (void)::DestroyWindow(tw.window);
}

// WM_DESTROY. Only the one that DestroyWindow sends ends the run: another program can
// post the message, but not destroy the window.
void onDestroy(TrayState& s, TrayWindow& tw) {
    if (tw.running && !tw.closing) {
        return;
    }
    {
        const auto guard = s.lock.lock_exclusive();
        s.messages = nullptr; // nothing is posted any more; the loop ends
    }
    if (tw.running) {
        finish(tw);
        ::PostQuitMessage(0);
    }
}

LRESULT handleWindow(TrayState& s, TrayWindow& tw, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kCallbackMessage:
        onIconEvent(s, tw, wParam, lParam);
        return 0;
    case WM_TIMER:
        (void)tw.icon.onTimer(wParam);
        return 0;
    case WM_CLOSE: // the installer's and taskkill's request to close the program
        closeWindow(tw);
        return 0;
    case WM_SYSCOMMAND:
        // The window keeps the foreground after its menu has closed, so Alt+F4 comes
        // here; neither it nor the window menu's Close ends the program. WM_CLOSE itself
        // (sent by the installer or taskkill) still does.
        if ((wParam & 0xFFF0) == SC_CLOSE) {
            return 0;
        }
        break;
    case WM_POWERBROADCAST:
        onPowerBroadcast(s, wParam);
        return TRUE;
    case WM_DPICHANGED: // the hidden window needs no new frame
        tw.icon.onDpiChanged();
        return 0;
    case WM_QUERYENDSESSION:
        return TRUE; // nothing here holds a log-off or an installer back
    case WM_ENDSESSION:
        onEndSession(s, tw, wParam, lParam);
        return 0;
    case WM_DESTROY:
        onDestroy(s, tw);
        return 0;
    default:
        break;
    }
    if (message == tw.taskbarCreated && tw.taskbarCreated != 0) {
        tw.icon.onTaskbarCreated();
        return 0;
    }
    return ::DefWindowProcW(tw.window, message, wParam, lParam);
}

// The private messages, which only the message-only window receives.
LRESULT handleMessages(TrayState& s, TrayWindow& tw, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kRefreshMessage:
        refreshIcon(s, tw);
        return 0;
    case kMenuMessage:
        writeMenu(s, tw);
        return 0;
    case kQuitMessage: {
        // Only once quit() has asked: the message-only window can be found and posted to.
        bool asked = false;
        {
            const auto guard = s.lock.lock_exclusive();
            asked = s.quitAsked;
        }
        if (asked) {
            closeWindow(tw);
        }
        return 0;
    }
    default:
        return ::DefWindowProcW(tw.messages, message, wParam, lParam);
    }
}

// Both procedures reach the TrayWindow through GWLP_USERDATA, set by run() before any
// message is processed and cleared before it returns.
TrayWindow* stateOf(HWND window) noexcept {
    return reinterpret_cast<TrayWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TrayWindow* tw = stateOf(window);
    return tw ? handleWindow(trayState(), *tw, message, wParam, lParam)
              : ::DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK messageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    TrayWindow* tw = stateOf(window);
    return tw ? handleMessages(trayState(), *tw, message, wParam, lParam)
              : ::DefWindowProcW(window, message, wParam, lParam);
}

bool registerClass(HINSTANCE instance, const wchar_t* name, WNDPROC proc) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = instance;
    wc.lpszClassName = name;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

// A window for run(). At logon the program may start while the desktop's own process is
// still starting, and on a machine that busy a window can be refused for a while: it is
// asked for again, every quarter of a second for up to a minute, before the run gives
// up. Main thread, before the message loop starts.
HWND createWindow(const NotifyCalls& calls, const wchar_t* windowClass, const wchar_t* title,
                  DWORD style, HWND parent, HINSTANCE instance) noexcept {
    constexpr int kAttempts = 240;
    constexpr DWORD kPauseMs = 250;
    for (int attempt = 1;; ++attempt) {
        if (const HWND w = calls.createWindow(windowClass, title, style, parent, instance)) {
            return w;
        }
        if (attempt == kAttempts) {
            return nullptr;
        }
        ::Sleep(kPauseMs);
    }
}

// A new run starts with none of the last one's state, but its item ids go on counting.
void resetShared(TrayState& s) {
    const auto guard = s.lock.lock_exclusive();
    s.items.clear();
    s.tip.clear();
    s.sources.clear();
    s.onResume = nullptr;
    s.quitAsked = false;
    s.menuPosted = false;
    s.refreshPosted = false;
}

// The window procedures no longer reach the TrayWindow, which ends with run(): for a
// window that outlives it.
void detach(HWND window) noexcept {
    if (::IsWindow(window)) {
        (void)::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
}

void publish(TrayState& s, HWND messages) {
    const auto guard = s.lock.lock_exclusive();
    s.messages = messages;
}

} // namespace

TrayState& trayState() {
    static TrayState* const instance = new TrayState;
    return *instance;
}

int run(std::function<void()> onReady, std::function<void()> onExit) {
    return run(std::move(onReady), std::move(onExit), systemNotifyCalls());
}

int run(std::function<void()> onReady, std::function<void()> onExit, const NotifyCalls& calls) {
    TrayState& s = trayState();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    resetShared(s);
    if (!registerClass(instance, kWindowClass, windowProc) ||
        !registerClass(instance, kMessageClass, messageProc)) {
        return 1;
    }
    // Top-level, not HWND_MESSAGE: a message-only window would not hear "TaskbarCreated"
    // nor the end of the session.
    win::unique_hwnd window(
        createWindow(calls, kWindowClass, L"Velmora", WS_OVERLAPPED, nullptr, instance));
    if (!window) {
        return 1;
    }
    const win::unique_hwnd messages(
        createWindow(calls, kMessageClass, L"", 0, HWND_MESSAGE, instance));
    if (!messages) {
        return 1;
    }
    TrayWindow tw(window.get(), messages.get(), calls, std::move(onExit));
    if (tw.popup.menu() == nullptr) {
        return 1;
    }
    (void)::SetWindowLongPtrW(window.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tw));
    (void)::SetWindowLongPtrW(messages.get(), GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&tw));
    publish(s, messages.get());
    // The window's message filter holds back messages from processes of a lower integrity
    // level (Explorer's, when this program runs elevated); "TaskbarCreated" must pass.
    (void)calls.allowMessage(window.get(), tw.taskbarCreated);
    const unique_resume_notify resume = registerResume(window.get());
    tw.icon.add();
    try {
        std::thread([ready = std::move(onReady)] {
            if (ready) {
                ready();
            }
        }).detach(); // ends with the process; the state it uses is never freed
    } catch (const std::system_error&) {
        tw.icon.remove();
        publish(s, nullptr);
        detach(window.get());
        detach(messages.get());
        return 1;
    }

    // From here the quit message closes the window (see onDestroy).
    tw.running = true;
    (void)window.release();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    tw.running = false;
    publish(s, nullptr);
    detach(tw.window);
    detach(messages.get());
    return 0;
}

void setIcon(IcoSource source) {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    if (s.messages) {
        s.sources.push_back(std::move(source));
        postRefresh(s);
    }
}

void setTooltip(std::string_view text) {
    const auto shown = tipText(text);
    if (!shown) {
        return;
    }
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    s.tip = std::wstring(shown->begin(), shown->end());
    postRefresh(s);
}

MenuItem addItem(std::string_view title, std::string_view tooltip) {
    return appendItem(title, tooltip, false);
}

MenuItem addCheckItem(std::string_view title, std::string_view tooltip, bool checked) {
    return appendItem(title, tooltip, checked);
}

void addSeparator() {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    s.items.appendSeparator();
    postMenu(s);
}

void setTitle(MenuItem item, std::string_view title) {
    changeItem(item, [&](MenuEntry& e) { e.title = std::string(title); });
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
    std::vector<int> ids;
    ids.reserve(items.size());
    for (const MenuItem& item : items) {
        ids.push_back(item.id);
    }
    return MenuItem{trayState().clicks.wait(ids)};
}

void quit() {
    askQuit(trayState());
}

void onResume(std::function<void()> handler) {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    s.onResume = std::move(handler);
}

} // namespace velmora::tray
