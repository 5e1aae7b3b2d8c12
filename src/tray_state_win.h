// The state the tray's public operations (any thread) share with its main thread: the
// one TrayState of the process, allocated once and never freed. Every field is guarded by
// its `lock`, the click hand-over by a lock of its own. Included by tray.cpp and by
// the tests' look into the tray (tests/win/tray_inspect.h). See docs/ARCHITECTURE.md,
// "The tray".
#pragma once

#include "click_handover.h"
#include "menu_items.h"
#include "rwlock.h"
#include "tray.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace velmora::tray {

struct TrayState {
    // Everything below is guarded by `lock`.
    RwLock lock;
    HWND messages = nullptr; // the message-only window the private messages go to
    MenuItems items;
    std::wstring tip;
    std::vector<IcoSource> sources; // of setIcon calls not yet handled, in order
    std::function<void()> onResume;
    bool quitAsked = false;
    bool menuPosted = false;    // a kMenuMessage is on its way
    bool refreshPosted = false; // a kRefreshMessage is on its way

    ClickHandover clicks; // under a lock of its own
};

// The process's TrayState, allocated on first use and never freed: threads may use it while
// the process ends.
[[nodiscard]] TrayState& trayState();

} // namespace velmora::tray
