// The look inside the running tray shell for its tests (tray_inspect.h); the table of
// shell calls is set in shell_calls_win.cpp. Any thread but, for flush, the main one.
#include "tray_inspect.h"

#include "handle_win.h"
#include "tray_shell_win.h"

namespace velmora::tray {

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

int waiting() {
    return shell().clicks.waiting();
}

std::string itemTooltip(MenuItem item) {
    Shell& s = shell();
    const auto guard = s.lock.lock_exclusive();
    const MenuEntry* e = item.ui == &s ? s.items.item(item.id) : nullptr;
    return e ? e->tooltip : std::string();
}

} // namespace inspect

} // namespace velmora::tray
