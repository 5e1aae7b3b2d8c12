// What the tray's public operations share with its main thread: the one Shell of the
// process, and the messages by which the other threads ask the window to apply what
// they stored in it. Any thread; every field is guarded by the shell's lock, the click
// hand-over by a lock of its own. Used by tray.cpp and its look for tests
// (tray_inspect.cpp) alone.
#pragma once

#include "click_handover.h"
#include "menu_item.h"
#include "menu_items.h"
#include "rwlock.h"
#include "tray.h"

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tray {

inline constexpr UINT kQuitMessage = WM_APP + 2;    // posted by quit()
inline constexpr UINT kRefreshMessage = WM_APP + 3; // an image or tooltip waits to be shown
inline constexpr UINT kFlushMessage = WM_APP + 4;   // lParam: an event to set once handled
inline constexpr UINT kMenuMessage = WM_APP + 5;    // menu items wait to be applied

class Shell final : public TrayUi {
  public:
    void setItemTitle(int id, std::string_view title) override;
    void setTooltip(std::string_view text) override;

    // Everything below is guarded by `lock`.
    RwLock lock;
    HWND window = nullptr; // set while the window exists
    HMENU menu = nullptr;  // set while the menu exists (owned by run)
    MenuItems items;
    std::wstring tip;
    std::vector<IcoSource> sources; // of setIcon calls not yet handled, in order
    std::function<void()> onResume;
    bool quitAsked = false;
    bool menuPosted = false;    // a kMenuMessage is on its way
    bool refreshPosted = false; // a kRefreshMessage is on its way

    ClickHandover clicks; // under a lock of its own
};

// The process's shell, allocated on first use and never freed: threads may use it while
// the process ends.
[[nodiscard]] Shell& shell();

} // namespace velmora::tray
