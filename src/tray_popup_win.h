// The popup menu as the icon's gestures open it: the icon's events told apart for the
// gesture rules (icon_gesture.h), the window brought to the foreground and the menu
// tracked at the pointer or at the icon, never a second one while it is open. Main thread
// only: the tray's window procedure owns the one Popup of a run and hands it the icon's
// events; the menu's own loop dispatches events here while it is open.
#pragma once

#include "icon_gesture.h"

#include <windows.h>

namespace velmora::tray {

class Popup {
  public:
    // An event of the notification icon (version 4 of the interface: the event in the
    // low word of lParam, a keyboard event's anchor point in wParam). Opens `menu`, owned
    // by `window`, when the gesture asks for it, and returns once it has closed.
    void onIconEvent(HWND window, HMENU menu, LPARAM lParam, WPARAM wParam);

    // A popup menu is being tracked.
    [[nodiscard]] bool isOpen() const noexcept { return open_; }

  private:
    void show(HWND window, HMENU menu, POINT at);

    IconGesture gesture_;
    bool open_ = false; // a popup menu is being tracked
};

} // namespace velmora::tray
