// The tray's interface: the notification icon with its tooltip, the popup menu, and
// menu clicks handed to a waiting task. `run` keeps the calling (main) thread for the
// tray's windows and message loop. Every other operation may be called from any thread;
// each change is stored whole and applied by the main thread, the last one stored
// winning. Failures of these operations are not reported: what cannot be applied is not
// shown. See docs/ARCHITECTURE.md, "The tray".
#pragma once

#include "menu_item.h"

#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace velmora::tray {

// Creates the hidden window, adds the icon (still without an image) and an empty popup
// menu, then starts `onReady` on a thread of its own and processes messages until `quit`
// or a WM_CLOSE sent to the window (Alt+F4 and the window menu's Close are ignored).
// At the end the window is closed, the icon removed and `onExit` run; then it returns 0.
// When the logon ends (WM_ENDSESSION without ENDSESSION_CLOSEAPP) the icon is removed
// and `onExit` run, and messages are still processed: the process ends with the logon.
// A request to close the program while the session goes on (WM_ENDSESSION with
// ENDSESSION_CLOSEAPP, which the Restart Manager sends before an installer replaces the
// program's files) removes the icon and runs `onExit` before it is answered, closes an
// open menu and ends the run at once, as quit does, whatever `onReady` is doing
// meanwhile: it may still be running when run returns 0, and the caller ends the
// process. WM_QUERYENDSESSION is always answered TRUE.
// It returns 1 without starting `onReady` when the window or the menu cannot be created.
// `onReady` starts at once, also when the notification area does not take the icon yet
// (no taskbar, as at logon): the message loop then tries again every half second for two
// minutes, and the icon is added whenever the taskbar announces itself.
//
// The menu opens on the release of either mouse button over the icon, at the pointer, and
// for keyboard users on Enter or Space (NIN_KEYSELECT) and on Shift+F10 or the menu key
// (WM_CONTEXTMENU), at the icon; once per gesture, never a second one while it is open.
// A menu opened from the keyboard and cancelled gives the focus back to the notification
// area.
[[nodiscard]] int run(std::function<void()> onReady, std::function<void()> onExit);

// Gives an ICO container each time it is called; called on the main thread, outside the
// tray's lock.
using IcoSource = std::function<std::vector<unsigned char>()>;

// Replaces the icon's image with the one of the source's ICO container at the small-icon
// size of the DPI the taskbar draws at (SM_CXSMICON x SM_CYSMICON for the hidden window's
// DPI), the size the notification area shows. The tray keeps the source, not the
// container: it asks for the container again when it makes the image at a new size (on
// WM_DPICHANGED and when the taskbar is re-created) and frees it once the image is made.
// A source whose container gives no image changes nothing. The call only hands the
// source over: the main thread makes the image, at the DPI it knows when it does.
void setIcon(IcoSource source);

// Replaces the tooltip; longer texts are cut at 127 UTF-16 code units.
void setTooltip(std::string_view text);

// Adds an enabled item without a check mark below the items added so far. Titles are
// shown literally ("&" is an ampersand, not a mnemonic). Item tooltips are kept, never
// shown.
[[nodiscard]] MenuItem addItem(std::string_view title, std::string_view tooltip);
[[nodiscard]] MenuItem addCheckItem(std::string_view title, std::string_view tooltip, bool checked);
void addSeparator();

// Replaces an item's title; its disabled state and check mark stay as they are.
void setTitle(MenuItem item, std::string_view title);
// Greys an item out: it can no longer be chosen and gives no clicks.
void disable(MenuItem item);
void check(MenuItem item);
void uncheck(MenuItem item);

// Blocks until one of `items` is clicked and tells which. A click made while nobody waits
// on its item is dropped; clicks are never queued.
[[nodiscard]] MenuItem waitForClick(std::span<const MenuItem> items);

// On the first call while run() runs, asks the main thread to end it; later calls do
// nothing. Returns at once.
void quit();

// Runs `handler` on the main thread each time the system reports its resume from sleep
// (WM_POWERBROADCAST with PBT_APMRESUMEAUTOMATIC or PBT_APMRESUMESUSPEND, also from
// Modern Standby where the system offers RegisterSuspendResumeNotification). Replaces
// the handler set before; each call of run() starts without one.
void onResume(std::function<void()> handler);

} // namespace velmora::tray
