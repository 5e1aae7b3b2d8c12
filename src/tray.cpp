// The tray shell on Shell_NotifyIconW.
//
// Design. One shell lives for the process; it is allocated once and never freed, so that
// update threads may still call it while the process ends. Its state sits under one slim
// reader/writer lock, and no thread ever holds that lock across a call that waits for
// another thread or process:
// - Only the main thread touches the window, the menu and the notification icon. Other
//   threads store their change under the lock and post a message; the main thread then
//   applies the latest state. An item's title, disabled state and check mark are stored
//   together and written together by one SetMenuItemInfoW, new items are inserted in the
//   order they were added, and the last change stored is the one shown. Changes made
//   before the message loop runs wait in the window's queue and are applied when it starts.
// - Shell_NotifyIconW waits for the taskbar's process; the lock is never held across it.
// - A click is handed over to a waiting task, or dropped (ClickHandover).
#include "tray.h"

#include "click_handover.h"
#include "dll_binding_win.h"
#include "handle_win.h"
#include "ico.h"
#include "rwlock.h"
#include "text_win.h"
#include "tray_inspect.h"

#include <shellapi.h>

#include <algorithm>
#include <optional>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::tray {

namespace {

using inspect::kCallbackMessage; // from the notification icon
using inspect::kIconId;
constexpr UINT kQuitMessage = WM_APP + 2;    // posted by quit()
constexpr UINT kRefreshMessage = WM_APP + 3; // an image or tooltip is waiting to be shown
constexpr UINT kFlushMessage = WM_APP + 4;   // lParam: an event to set once handled
constexpr UINT kMenuMessage = WM_APP + 5;    // menu items are waiting to be applied
constexpr wchar_t kWindowClass[] = L"VelmoraTrayWindow";
constexpr std::size_t kTipUnits = 127; // szTip holds 128 units with the terminator
// The most UTF-16 units an item shows, its closing ellipsis included. Far wider than any
// screen, so nothing that can be seen is lost; a status line of a whole large page (a
// megabyte) would otherwise leave the menu unable to open, or stuck once open.
constexpr std::size_t kMenuUnits = 1024;

// While the notification area does not take the icon (no taskbar yet, as at logon), a
// timer of the message loop tries again this often, this many times; after that, and
// always, the taskbar's "TaskbarCreated" announcement adds it.
constexpr UINT_PTR kAddTimer = 1;
constexpr UINT kAddRetryMs = 500;
constexpr int kAddRetries = 240; // two minutes
// The second copy of a doubled Enter (NIN_KEYSELECT) comes within this time after the
// menu that the first copy opened has closed.
constexpr ULONGLONG kKeyEchoMs = 500;

struct Item {
    int id = 0;
    bool separator = false;
    bool disabled = false;
    bool checked = false;
    std::string title;
    std::string tooltip;
    bool inMenu = false;  // inserted into the menu
    bool changed = false; // changed since it was last written into the menu
};

class Shell final : public TrayUi {
  public:
    void setItemTitle(int id, std::string_view title) override;
    void setTooltip(std::string_view text) override;

    // Everything below is guarded by `lock` unless it says otherwise.
    RwLock lock;
    HWND window = nullptr; // set while the window exists
    HMENU menu = nullptr;  // set while the menu exists (owned by run)
    std::vector<Item> items;
    int nextId = 1; // never reused, so that handles of an earlier run name nothing
    std::wstring tip;
    win::unique_hicon pendingIcon; // a new image not yet handed to the notification area
    IcoSource icoSource;           // of the last setIcon that gave an image, for a new size
    unsigned icoGeneration = 0;    // counts those setIcon calls
    std::function<void()> onResume;
    bool quitAsked = false;
    bool menuPosted = false;    // a kMenuMessage is on its way
    bool refreshPosted = false; // a kRefreshMessage is on its way
    inspect::NotifyState notified;
    int failAdds = 0; // see inspect::failAdds
    inspect::AddFailure failHow = inspect::AddFailure::notAdded;

    ClickHandover clicks; // under a lock of its own

    // Main thread only.
    win::unique_hicon shownIcon; // the image the notification area was last given
    bool iconRemoved = false;    // removed for good (quit or end of the logon)
    bool exitRan = false;
    bool running = false; // the message loop runs
    int addRetriesLeft = 0;
    bool menuOpen = false;       // a popup menu is being tracked
    UINT lastIconEvent = 0;      // the icon's last event other than a move
    ULONGLONG keyMenuDoneAt = 0; // when the last NIN_KEYSELECT was handled
    std::function<void()> onExit;
    UINT taskbarCreated = 0;

    Item* find(int id) {
        const auto it =
            std::find_if(items.begin(), items.end(), [id](const Item& i) { return i.id == id; });
        return it == items.end() ? nullptr : &*it;
    }
};

Shell& shell() {
    // Never freed: threads may use the shell while the process ends.
    static Shell* const instance = new Shell;
    return *instance;
}

// Where a text of UTF-16 units is cut to at most `limit` of them: never between the
// halves of a surrogate pair.
std::size_t cutPoint(const std::wstring& w, std::size_t limit) {
    if (w.size() <= limit) {
        return w.size();
    }
    return limit > 0 && w[limit - 1] >= 0xD800 && w[limit - 1] <= 0xDBFF ? limit - 1 : limit;
}

// A title as the menu shows it literally: "&" would otherwise mark a mnemonic. A title
// longer than kMenuUnits is cut there, never inside a character or a doubled "&", and
// ends with "\u2026".
std::optional<std::wstring> menuText(std::string_view title) {
    auto w = text::wide(title);
    if (!w) {
        return std::nullopt;
    }
    std::wstring out;
    out.reserve(w->size());
    for (const wchar_t c : *w) {
        out += c;
        if (c == L'&') {
            out += L'&';
        }
    }
    if (out.size() > kMenuUnits) {
        std::size_t n = cutPoint(out, kMenuUnits - 1);
        // Every run of "&" is doubled, so an odd run before the cut would split a pair.
        const std::size_t run = n - (out.find_last_not_of(L'&', n - 1) + 1);
        n -= run % 2;
        out.resize(n);
        out += L'\u2026';
    }
    return out;
}

// The tooltip cut to what szTip holds.
std::wstring tipText(std::wstring w) {
    w.resize(cutPoint(w, kTipUnits));
    return w;
}

// An item's text and state (disabled, check mark) as the menu takes them; `text` must
// outlive the result's use.
MENUITEMINFOW itemInfo(const Item& item, std::wstring& text) {
    MENUITEMINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_STRING | MIIM_STATE;
    info.fState =
        (item.disabled ? MFS_DISABLED : MFS_ENABLED) | (item.checked ? MFS_CHECKED : MFS_UNCHECKED);
    info.dwTypeData = text.data();
    return info;
}

// Asks the main thread to apply the stored items. Under the lock.
void postMenu(Shell& s) {
    if (s.window && !s.menuPosted) {
        s.menuPosted = (::PostMessageW(s.window, kMenuMessage, 0, 0) != FALSE);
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
    Item* item = s.find(handle.id);
    if (!item || item->separator) {
        return;
    }
    Item next = *item;
    change(next);
    if (!menuText(next.title)) {
        return; // a title that cannot be converted is not applied
    }
    next.changed = true;
    *item = std::move(next);
    postMenu(s);
}

// Stores a new item below the others, for the main thread to insert; returns its id (0
// for a separator, which needs none: item ids count the items alone, so that the menu's
// commands keep their numbers however the separators stand).
int appendItem(Item item) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    if (!item.separator) {
        item.id = s.nextId++;
    }
    s.items.push_back(std::move(item));
    postMenu(s);
    return s.items.back().id;
}

MenuItem appendItem(std::string_view title, std::string_view tooltip, bool checked) {
    Item item;
    item.checked = checked;
    if (menuText(title)) {
        item.title = std::string(title);
    }
    item.tooltip = std::string(tooltip);
    return MenuItem{&shell(), appendItem(std::move(item))};
}

// Asks the main thread to hand the latest image and tooltip over. Under the lock.
void postRefresh(Shell& s) {
    if (s.window && !s.refreshPosted) {
        s.refreshPosted = (::PostMessageW(s.window, kRefreshMessage, 0, 0) != FALSE);
    }
}

// The image of an ICO container at the given size, or null: the system chooses the entry
// from the directory in its resource form.
win::unique_hicon iconFromIco(std::span<const unsigned char> bytes, int cx, int cy) {
    auto dir = ico::readDirectory(bytes);
    if (!dir) {
        return {};
    }
    const int id = ::LookupIconIdFromDirectoryEx(dir->group.data(), TRUE, cx, cy, LR_DEFAULTCOLOR);
    if (id < 1 || static_cast<std::size_t>(id) > dir->entries.size()) {
        return {};
    }
    const ico::Entry& e = dir->entries[static_cast<std::size_t>(id - 1)];
    // The call only reads the bytes; its parameter is not const.
    auto* bits = const_cast<PBYTE>(bytes.data() + e.offset);
    return win::unique_hicon(::CreateIconFromResourceEx(bits, static_cast<DWORD>(e.size), TRUE,
                                                        0x00030000, cx, cy, LR_DEFAULTCOLOR));
}

// Functions of user32 that older systems lack, looked up at run time.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kDpiForWindow[] = "GetDpiForWindow";                         // Windows 10 1607
constexpr char kDpiForSystem[] = "GetDpiForSystem";                         // Windows 10 1607
constexpr char kMetricsForDpi[] = "GetSystemMetricsForDpi";                 // Windows 10 1607
constexpr char kRegisterResume[] = "RegisterSuspendResumeNotification";     // Windows 8
constexpr char kUnregisterResume[] = "UnregisterSuspendResumeNotification"; // Windows 8
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DpiForSystemFn = UINT(WINAPI*)();
using MetricsForDpiFn = int(WINAPI*)(int, UINT);
using RegisterResumeFn = HPOWERNOTIFY(WINAPI*)(HANDLE, DWORD);
using UnregisterResumeFn = BOOL(WINAPI*)(HPOWERNOTIFY);

// The DPI the taskbar draws at, as far as the system tells: the hidden window's (it lies
// on the primary monitor, with the taskbar's notification area), else the system's; 0
// where neither can be asked.
UINT taskbarDpi(HWND window) {
    if (const auto forWindow = win::bound<DpiForWindowFn, kUser32, kDpiForWindow>();
        forWindow != nullptr && window != nullptr) {
        if (const UINT dpi = forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const auto forSystem = win::bound<DpiForSystemFn, kUser32, kDpiForSystem>();
    return forSystem != nullptr ? forSystem() : 0;
}

// The small-icon size at `dpi` (0: the system's metrics as they are, which count from
// 96 DPI where the system knows no other).
SIZE smallIconSize(UINT dpi) {
    if (const auto forDpi = win::bound<MetricsForDpiFn, kUser32, kMetricsForDpi>();
        forDpi != nullptr && dpi != 0) {
        const SIZE size{forDpi(SM_CXSMICON, dpi), forDpi(SM_CYSMICON, dpi)};
        if (size.cx > 0 && size.cy > 0) {
            return size;
        }
    }
    return SIZE{::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)};
}

// The image of the source's container at the small-icon size of `dpi`, and its width;
// null when the source gives no image. Called outside the lock: the source assembles its
// container afresh, which is then freed, so that the shell holds none between sizes.
std::pair<win::unique_hicon, int> iconAt(const IcoSource& source, UINT dpi) {
    const std::vector<unsigned char> ico = source ? source() : std::vector<unsigned char>{};
    if (ico.empty()) {
        return {};
    }
    const SIZE size = smallIconSize(dpi);
    return {iconFromIco(ico, size.cx, size.cy), size.cx};
}

// Makes the image of the last setIcon again at the small-icon size of `dpi` and leaves it
// pending; false when there is none to make, or a setIcon came meanwhile (its image wins).
bool remakeIcon(Shell& s, UINT dpi) {
    IcoSource source;
    unsigned generation = 0;
    {
        const std::shared_lock guard(s.lock);
        source = s.icoSource;
        generation = s.icoGeneration;
    }
    auto [icon, width] = iconAt(source, dpi);
    const auto guard = s.lock.lock_exclusive();
    if (!icon || generation != s.icoGeneration) {
        return false;
    }
    s.pendingIcon = std::move(icon);
    s.notified.iconSize = width;
    return true;
}

// --- main thread ---------------------------------------------------------------------

NOTIFYICONDATAW baseData(HWND window) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = kIconId;
    return data;
}

// Takes over a pending image and the tooltip, and fills them into `data`.
void takeLatest(Shell& s, NOTIFYICONDATAW& data) {
    const auto guard = s.lock.lock_exclusive();
    s.refreshPosted = false;
    if (s.pendingIcon) {
        s.shownIcon = std::move(s.pendingIcon);
    }
    const std::size_t n = std::min(s.tip.size(), std::size(data.szTip) - 1);
    std::copy_n(s.tip.begin(), n, data.szTip);
    data.szTip[n] = L'\0';
}

void recordNotified(Shell& s, const NOTIFYICONDATAW& data, bool added) {
    const auto guard = s.lock.lock_exclusive();
    s.notified.shown = true;
    s.notified.hasImage = data.hIcon != nullptr;
    s.notified.tip = data.szTip;
    if (added) {
        ++s.notified.adds;
    }
}

// NIM_ADD with the current image and tooltip, then NIM_SETVERSION. A NIM_ADD that
// reports failure may still have taken effect: Shell_NotifyIconW gives up waiting for a
// busy Explorer (at logon) after a time-out of its own. A NIM_MODIFY that works then
// tells that the icon is there, and it is treated as added: every later NIM_ADD would
// fail for that very reason, and the keyboard needs NIM_SETVERSION.
bool addIcon(Shell& s, HWND window) {
    NOTIFYICONDATAW data = baseData(window);
    takeLatest(s, data);
    data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
    data.uCallbackMessage = kCallbackMessage;
    if (s.shownIcon) {
        data.uFlags |= NIF_ICON;
        data.hIcon = s.shownIcon.get();
    }
    std::optional<inspect::AddFailure> fail;
    {
        const auto guard = s.lock.lock_exclusive();
        ++s.notified.addAttempts;
        if (s.failAdds > 0) {
            --s.failAdds;
            fail = s.failHow;
        }
    }
    bool added = false;
    if (!fail) {
        added = ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    } else if (*fail == inspect::AddFailure::tookEffect) {
        (void)::Shell_NotifyIconW(NIM_ADD, &data);
    }
    if (!added && !::Shell_NotifyIconW(NIM_MODIFY, &data)) {
        return false;
    }
    data.uVersion = NOTIFYICON_VERSION_4;
    const bool versioned = ::Shell_NotifyIconW(NIM_SETVERSION, &data) != FALSE;
    recordNotified(s, data, added);
    if (versioned) {
        const auto guard = s.lock.lock_exclusive();
        ++s.notified.setVersions;
    }
    return true;
}

// Adds the icon now, or leaves it to the retry timer.
void addOrRetry(Shell& s, HWND window) {
    if (addIcon(s, window)) {
        (void)::KillTimer(window, kAddTimer);
        s.addRetriesLeft = 0;
        return;
    }
    if (s.addRetriesLeft == 0) {
        s.addRetriesLeft = kAddRetries;
        (void)::SetTimer(window, kAddTimer, kAddRetryMs, nullptr);
    }
}

// One tick of the retry timer.
void retryAdd(Shell& s, HWND window) {
    if (s.iconRemoved || addIcon(s, window) || --s.addRetriesLeft <= 0) {
        (void)::KillTimer(window, kAddTimer);
        s.addRetriesLeft = 0;
    }
}

void refreshIcon(Shell& s, HWND window) {
    if (s.iconRemoved) {
        return;
    }
    NOTIFYICONDATAW data = baseData(window);
    takeLatest(s, data);
    data.uFlags = NIF_TIP | NIF_SHOWTIP;
    if (s.shownIcon) {
        data.uFlags |= NIF_ICON;
        data.hIcon = s.shownIcon.get();
    }
    if (::Shell_NotifyIconW(NIM_MODIFY, &data)) {
        recordNotified(s, data, false);
    }
}

void removeIcon(Shell& s, HWND window) {
    if (!s.iconRemoved) {
        s.iconRemoved = true;
        NOTIFYICONDATAW data = baseData(window);
        (void)::Shell_NotifyIconW(NIM_DELETE, &data);
        const auto guard = s.lock.lock_exclusive();
        s.notified.shown = false;
    }
}

// Removes the icon and runs the exit handler, each once.
void finish(Shell& s, HWND window) {
    removeIcon(s, window);
    if (!s.exitRan) {
        s.exitRan = true;
        if (s.onExit) {
            s.onExit();
        }
    }
}

// Writes every stored item that is new or changed into the menu, in order. Main thread;
// menu calls send no messages, so they run under the lock.
void applyMenu(Shell& s) {
    const auto guard = s.lock.lock_exclusive();
    s.menuPosted = false;
    if (!s.menu) {
        return;
    }
    for (Item& item : s.items) {
        if (item.inMenu && !item.changed) {
            continue;
        }
        if (item.separator) {
            (void)::AppendMenuW(s.menu, MF_SEPARATOR, 0, nullptr);
        } else {
            std::wstring text = menuText(item.title).value_or(std::wstring());
            MENUITEMINFOW info = itemInfo(item, text);
            if (item.inMenu) {
                (void)::SetMenuItemInfoW(s.menu, static_cast<UINT>(item.id), FALSE, &info);
            } else {
                info.fMask |= MIIM_ID | MIIM_FTYPE;
                info.fType = MFT_STRING;
                info.wID = static_cast<UINT>(item.id);
                (void)::InsertMenuItemW(s.menu, static_cast<UINT>(::GetMenuItemCount(s.menu)), TRUE,
                                        &info);
            }
        }
        item.inMenu = true;
        item.changed = false;
    }
}

// Opens the popup menu with its bottom-left corner at `at`, after bringing the window to
// the foreground, and returns once it has closed. Never nested: an event that comes while
// the menu is tracked (the menu's own loop dispatches it here) is dropped.
void showMenu(Shell& s, HWND window, POINT at) {
    HMENU menu = nullptr;
    {
        const auto guard = s.lock.lock_exclusive();
        menu = s.menu;
    }
    if (!menu || s.menuOpen) {
        return;
    }
    s.menuOpen = true;
    {
        const auto guard = s.lock.lock_exclusive();
        ++s.notified.menus;
    }
    // The foreground lets the menu close when the user clicks elsewhere; WM_NULL after it
    // makes the next click on the icon work at once.
    (void)::SetForegroundWindow(window);
    const UINT align = ::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    (void)::TrackPopupMenuEx(menu, align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window,
                             nullptr);
    (void)::PostMessageW(window, WM_NULL, 0, 0);
    s.menuOpen = false;
}

void showMenuAtPointer(Shell& s, HWND window) {
    POINT at{};
    if (::GetCursorPos(&at)) {
        showMenu(s, window, at);
    }
}

// With version 4 of the interface, keyboard events carry the icon's anchor point in
// wParam, in screen coordinates.
void showMenuAtIcon(Shell& s, HWND window, WPARAM wParam) {
    const auto packed = static_cast<DWORD>(wParam);
    const POINT at{static_cast<short>(LOWORD(packed)), static_cast<short>(HIWORD(packed))};
    showMenu(s, window, at);
}

// An event of the notification icon (version 4: the event in the low word of lParam).
//
// The menu opens once per gesture, whether by mouse or keyboard:
// - The release of either mouse button opens it at the pointer. The notification area
//   follows a left release with NIN_SELECT and a right release with WM_CONTEXTMENU; these
//   belong to the click and open nothing.
// - Enter or Space on the icon (NIN_KEYSELECT) opens it at the icon. Some versions of the
//   shell report Enter twice in a row; a NIN_KEYSELECT that directly follows another within
//   kKeyEchoMs of the end of its handling is that second copy and opens nothing.
// - Shift+F10 or the menu key (WM_CONTEXTMENU) opens it at the icon. A WM_CONTEXTMENU is
//   the mouse's rather than the keyboard's exactly when the icon's previous event, moves
//   aside, was a right-button release: the shell sends it right after that release.
// - While the menu is open nothing opens another (showMenu); events still count as the
//   previous event for the rules above.
void onIconEvent(Shell& s, HWND window, UINT event, WPARAM wParam) {
    const UINT previous = s.lastIconEvent;
    if (event != WM_MOUSEMOVE) {
        s.lastIconEvent = event;
    }
    switch (event) {
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
        showMenuAtPointer(s, window);
        break;
    case WM_CONTEXTMENU:
        if (previous != WM_RBUTTONUP) {
            showMenuAtIcon(s, window, wParam);
        }
        break;
    case NIN_KEYSELECT: {
        const bool echo =
            previous == NIN_KEYSELECT && ::GetTickCount64() - s.keyMenuDoneAt < kKeyEchoMs;
        if (!echo && !s.menuOpen) {
            showMenuAtIcon(s, window, wParam);
        }
        if (!s.menuOpen) {
            s.keyMenuDoneAt = ::GetTickCount64();
        }
        break;
    }
    default:
        break;
    }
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

// A click on a menu item: given to the first task waiting on that item, or dropped.
void offerClick(Shell& s, int id) {
    {
        const auto guard = s.lock.lock_exclusive();
        const Item* item = s.find(id);
        if (!item || item->separator || item->disabled) {
            return;
        }
    }
    (void)s.clicks.offer(id);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Shell& s = shell();
    switch (message) {
    case kCallbackMessage:
        onIconEvent(s, window, LOWORD(lParam), wParam);
        return 0;
    case WM_TIMER:
        if (wParam == kAddTimer) {
            retryAdd(s, window);
        }
        return 0;
    case WM_COMMAND:
        if (HIWORD(wParam) == 0 && lParam == 0) {
            offerClick(s, LOWORD(wParam));
        }
        return 0;
    case kRefreshMessage:
        refreshIcon(s, window);
        return 0;
    case kMenuMessage:
        applyMenu(s);
        return 0;
    case kFlushMessage: {
        // Every change made before the flush posted its message ahead of this one, or
        // found one on its way; whatever is still pending is applied now.
        applyMenu(s);
        bool refresh = false;
        {
            const auto guard = s.lock.lock_exclusive();
            refresh = s.refreshPosted;
        }
        if (refresh) {
            refreshIcon(s, window);
        }
        (void)::SetEvent(reinterpret_cast<HANDLE>(lParam));
        return 0;
    }
    case kQuitMessage:
        (void)::DestroyWindow(window);
        return 0;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMRESUMEAUTOMATIC || wParam == PBT_APMRESUMESUSPEND) {
            std::function<void()> handler;
            {
                const auto guard = s.lock.lock_exclusive();
                handler = s.onResume;
            }
            if (handler) {
                handler();
            }
        }
        return TRUE;
    case WM_DPICHANGED: {
        // The new DPI is in wParam; the hidden window needs no new frame.
        if (remakeIcon(s, LOWORD(wParam))) {
            refreshIcon(s, window);
        }
        return 0;
    }
    case WM_QUERYENDSESSION:
        return TRUE; // nothing here holds a log-off or an installer back
    case WM_ENDSESSION:
        // ENDSESSION_CLOSEAPP: a request to close this program while the session goes on
        // (the Restart Manager, for an installer). Also with ENDSESSION_LOGOFF beside it
        // the process is expected to be gone, so ending it is right either way. It is no
        // click and waits for no task: whatever the ready handler is doing (a first-run
        // box open, an exchange under way), the icon goes before the answer, an open menu
        // closes, and the message loop ends, so that run returns. Without it the logon
        // ends (log-off, restart, shut-down: lParam 0, ENDSESSION_LOGOFF,
        // ENDSESSION_CRITICAL) and the process with it.
        if (wParam && (static_cast<DWORD>(lParam) & ENDSESSION_CLOSEAPP) != 0) {
            finish(s, window);
            if (s.menuOpen) {
                (void)::EndMenu();
            }
            askQuit(s);
        } else if (wParam) {
            finish(s, window);
        }
        return 0;
    case WM_DESTROY: {
        {
            const auto guard = s.lock.lock_exclusive();
            s.window = nullptr;
        }
        if (s.running) {
            finish(s, window);
            ::PostQuitMessage(0);
        }
        return 0;
    }
    default:
        break;
    }
    if (message == s.taskbarCreated && s.taskbarCreated != 0) {
        if (!s.iconRemoved) {
            // The new taskbar may draw at another DPI than the one before.
            (void)remakeIcon(s, taskbarDpi(window));
            addOrRetry(s, window);
        }
        return 0;
    }
    return ::DefWindowProcW(window, message, wParam, lParam);
}

// Lets "TaskbarCreated" through the window's message filter, which holds back messages
// from processes of a lower integrity level (Explorer's, when this program runs elevated).
// Looked up at run time: the function is missing before Windows 7.
constexpr char kChangeFilter[] = "ChangeWindowMessageFilterEx";
using ChangeFilterFn = decltype(&::ChangeWindowMessageFilterEx);
void allowTaskbarCreated(Shell& s, HWND window) {
    const auto filter = win::bound<ChangeFilterFn, kUser32, kChangeFilter>();
    if (filter == nullptr) {
        return;
    }
    const bool allowed = filter(window, s.taskbarCreated, MSGFLT_ALLOW, nullptr) != FALSE;
    const auto guard = s.lock.lock_exclusive();
    s.notified.filterAllowsTaskbarCreated = allowed;
}

void unregisterResume(HPOWERNOTIFY notify) noexcept {
    if (const auto fn = win::bound<UnregisterResumeFn, kUser32, kUnregisterResume>()) {
        (void)fn(notify);
    }
}
VELMORA_HANDLE_TRAITS(ResumeNotifyTraits, HPOWERNOTIFY, nullptr, unregisterResume);
using unique_resume_notify = win::UniqueHandle<ResumeNotifyTraits>;

// Asks for the system's suspend and resume to be reported to the window, so that a
// resume from Modern Standby is reported as well as one from sleep. Where the function
// is missing (before Windows 8), the broadcast alone reports the resume.
unique_resume_notify registerResume(HWND window) {
    const auto fn = win::bound<RegisterResumeFn, kUser32, kRegisterResume>();
    return unique_resume_notify(fn != nullptr ? fn(window, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr);
}

bool registerClass(HINSTANCE instance) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kWindowClass;
    return ::RegisterClassExW(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

void Shell::setItemTitle(int id, std::string_view title) {
    changeItem(MenuItem{this, id}, [&](Item& i) { i.title = std::string(title); });
}

void Shell::setTooltip(std::string_view text) {
    auto w = text::wide(text);
    if (!w) {
        return;
    }
    const auto guard = lock.lock_exclusive();
    tip = tipText(std::move(*w));
    postRefresh(*this);
}

} // namespace

int run(std::function<void()> onReady, std::function<void()> onExit) {
    Shell& s = shell();
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    s.taskbarCreated = ::RegisterWindowMessageW(L"TaskbarCreated");
    s.onExit = std::move(onExit);
    s.running = false;
    s.iconRemoved = false;
    s.exitRan = false;
    s.shownIcon.reset();
    s.addRetriesLeft = 0;
    s.menuOpen = false;
    s.lastIconEvent = 0;
    s.keyMenuDoneAt = 0;
    {
        const auto guard = s.lock.lock_exclusive();
        s.items.clear();
        s.tip.clear();
        s.pendingIcon.reset();
        s.icoSource = nullptr;
        s.onResume = nullptr;
        s.quitAsked = false;
        s.menuPosted = false;
        s.refreshPosted = false;
        s.notified = {};
    }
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
    {
        const auto guard = s.lock.lock_exclusive();
        s.window = window.get();
        s.menu = menu.get();
    }
    allowTaskbarCreated(s, window.get());
    const unique_resume_notify resume = registerResume(window.get());
    addOrRetry(s, window.get());
    try {
        std::thread([ready = std::move(onReady)] {
            if (ready) {
                ready();
            }
        }).detach(); // ends with the process; the shell it uses is never freed
    } catch (const std::system_error&) {
        removeIcon(s, window.get());
        const auto guard = s.lock.lock_exclusive();
        s.window = nullptr;
        s.menu = nullptr;
        return 1;
    }

    // From here the quit message closes the window (see windowProc).
    s.running = true;
    (void)window.release();
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
    s.running = false;
    {
        const auto guard = s.lock.lock_exclusive();
        s.window = nullptr;
        s.menu = nullptr;
    }
    s.shownIcon.reset();
    return 0;
}

void setIcon(IcoSource source) {
    Shell& s = shell();
    HWND window = nullptr;
    {
        const std::shared_lock guard(s.lock);
        window = s.window;
    }
    auto [icon, width] = iconAt(source, taskbarDpi(window));
    if (!icon) {
        return; // a container that gives no image changes nothing
    }
    const auto guard = s.lock.lock_exclusive();
    s.icoSource = std::move(source);
    ++s.icoGeneration;
    s.pendingIcon = std::move(icon);
    s.notified.iconSize = width;
    postRefresh(s);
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
    Item item;
    item.separator = true;
    (void)appendItem(std::move(item));
}

void setTitle(MenuItem item, std::string_view title) {
    if (item.ui) {
        item.ui->setItemTitle(item.id, title);
    }
}

void disable(MenuItem item) {
    changeItem(item, [](Item& i) { i.disabled = true; });
}

void check(MenuItem item) {
    changeItem(item, [](Item& i) { i.checked = true; });
}

void uncheck(MenuItem item) {
    changeItem(item, [](Item& i) { i.checked = false; });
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

namespace inspect {

HWND window() {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    return s.window;
}

HMENU menu() {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    return s.menu;
}

NotifyState notifyState() {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    return s.notified;
}

void flush() {
    // Posted messages are handled in order, so once this one is, so are those before it.
    const HWND w = window();
    win::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!w || !done || !::PostMessageW(w, kFlushMessage, 0, reinterpret_cast<LPARAM>(done.get()))) {
        return;
    }
    if (::WaitForSingleObject(done.get(), 10000) != WAIT_OBJECT_0) {
        (void)done.release(); // the message may still come and set it: leave it open
    }
}

void failAdds(int n, AddFailure how) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    s.failAdds = n;
    s.failHow = how;
}

int waiting() {
    return shell().clicks.waiting();
}

std::string itemTooltip(MenuItem item) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    const Item* i = item.ui == &s ? s.find(item.id) : nullptr;
    return i ? i->tooltip : std::string();
}

} // namespace inspect

} // namespace velmora::tray
