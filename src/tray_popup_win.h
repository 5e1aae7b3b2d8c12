// Popup: the tray's popup menu. It owns the menu, writes the tray's items into it (each
// new item inserted below the others, each changed one rewritten whole), and opens it for
// the icon's gestures (icon_gesture.h): at the pointer, or at the icon for the keyboard,
// never a second one while it is open, through the table of system calls it is given.
//
// Main thread only: run() makes the one Popup on its stack and only the window
// procedure reaches it; while the menu is open, the menu's own loop dispatches the
// window's messages. See docs/ARCHITECTURE.md, "The tray".
#pragma once

#include "handle_win.h"
#include "icon_gesture.h"
#include "menu_items.h"
#include "menu_measure_win.h"
#include "notify_calls_win.h"

#include <windows.h>

#include <map>
#include <optional>
#include <string>

namespace velmora::tray {

class Popup {
  public:
    // An empty menu for `window`, the window that owns it while it is open. `calls` must
    // outlive it.
    Popup(HWND window, const NotifyCalls& calls) noexcept;

    // The menu itself; null when it could not be made.
    [[nodiscard]] HMENU menu() const noexcept { return menu_.get(); }

    // Writes every item that is new or changed into the menu, in order, each line fitted
    // to the screen where the menu last opened. Under the tray's lock: menu calls and
    // measuring send no messages.
    void write(MenuItems& items);

    // What an event of the notification icon came to.
    enum class Outcome {
        none,                 // no menu opened
        closed,               // the menu opened and closed
        cancelledFromKeyboard // the menu opened from the keyboard closed without a choice
    };
    struct Shown {
        Outcome outcome = Outcome::none;
        int chosen = 0; // the id of the item the user chose; 0 for none
    };

    // An event of the notification icon (version 4 of the interface: the event in the
    // low word of lParam, a keyboard event's anchor point in wParam). Opens the menu when
    // the gesture asks for it, and returns once it has closed, with the item chosen in
    // it. The choice is the menu's own result and nothing else: no window message that
    // another program could send stands for it.
    Shown onIconEvent(LPARAM lParam, WPARAM wParam);

    // A popup menu is being tracked.
    [[nodiscard]] bool isOpen() const noexcept { return open_; }

  private:
    // The chosen item's id; 0 when the menu was cancelled or not opened.
    UINT show(POINT at);

    // The items' lines: each whole, and as the menu holds it, fitted to the screen.
    struct Line {
        std::u16string whole; // as menuText gives it
        std::u16string shown; // as the menu holds it
    };
    // Fits every line again to the monitor at `at`, where the menu opens now.
    void refit(POINT at);

    HWND window_;
    const NotifyCalls& calls_;
    win::unique_hmenu menu_;
    IconGesture gesture_;
    bool open_ = false;               // a popup menu is being tracked
    std::map<int, Line> lines_;       // by item id
    std::optional<POINT> lastOpened_; // where the menu last opened
};

} // namespace velmora::tray
