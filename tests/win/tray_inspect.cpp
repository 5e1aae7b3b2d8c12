// The look into the running tray (tray_inspect.h).
#include "tray_inspect.h"

#include "handle_win.h"
#include "notify_calls_recorder.h"
#include "tray_state_win.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace velmora::tray::inspect {

namespace {

using unique_hhook =
    win::unique_any<HHOOK, decltype(&::UnhookWindowsHookEx), ::UnhookWindowsHookEx>;

// A message number of the tests' own: the tray knows none such.
UINT flushMessage() {
    static const UINT message = ::RegisterWindowMessageW(L"VelmoraTrayTestsFlush");
    return message;
}

std::mutex lock;
std::condition_variable retrieved;
std::uint64_t lastPosted = 0;    // the number of the last flush message posted
std::uint64_t lastRetrieved = 0; // the highest number the main thread has taken

// On the main thread, as GetMessageW or PeekMessageW (also the menu's own loop) takes a
// message from the queue.
LRESULT CALLBACK onGetMessage(int code, WPARAM removal, LPARAM lParam) {
    const auto* msg = reinterpret_cast<const MSG*>(lParam);
    if (code == HC_ACTION && removal == PM_REMOVE && msg->message == flushMessage()) {
        const std::scoped_lock guard(lock);
        if (msg->wParam > lastRetrieved) {
            lastRetrieved = msg->wParam;
        }
        retrieved.notify_all();
    }
    return ::CallNextHookEx(nullptr, code, removal, lParam);
}

} // namespace

HWND window() {
    const DWORD self = ::GetCurrentProcessId();
    HWND w = nullptr;
    while ((w = ::FindWindowExW(nullptr, w, L"VelmoraTrayWindow", nullptr)) != nullptr) {
        DWORD process = 0;
        (void)::GetWindowThreadProcessId(w, &process);
        if (process == self) {
            return w;
        }
    }
    return nullptr;
}

HMENU menu() {
    return test::lastPopupMenu();
}

void flush() {
    const HWND w = window();
    const DWORD mainThread = w ? ::GetWindowThreadProcessId(w, nullptr) : 0;
    if (mainThread == 0 || mainThread == ::GetCurrentThreadId()) {
        return;
    }
    const unique_hhook hook(::SetWindowsHookExW(WH_GETMESSAGE, onGetMessage, nullptr, mainThread));
    if (!hook) {
        return;
    }
    std::unique_lock guard(lock);
    const std::uint64_t number = ++lastPosted;
    if (!::PostMessageW(w, flushMessage(), static_cast<WPARAM>(number), 0)) {
        return;
    }
    // The main thread takes it at once; the bound is only for a machine whose every
    // processor is busy.
    (void)retrieved.wait_for(guard, std::chrono::seconds(60),
                             [&] { return lastRetrieved >= number; });
}

namespace {

std::vector<int> idsOf(std::span<const MenuItem> items) {
    std::vector<int> ids;
    for (const MenuItem& item : items) {
        ids.push_back(item.id);
    }
    return ids;
}

} // namespace

ClickWait::ClickWait(std::span<const MenuItem> items)
    : ids_(idsOf(items)), place_(trayState().clicks, ids_) {}

MenuItem ClickWait::take() {
    return MenuItem{place_.take()};
}

std::string itemTooltip(MenuItem item) {
    TrayState& s = trayState();
    const auto guard = s.lock.lock_exclusive();
    const MenuEntry* e = s.items.item(item.id);
    return e ? e->tooltip : std::string();
}

} // namespace velmora::tray::inspect
