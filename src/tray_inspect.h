// A look inside the running tray shell, for its tests: the real window and menu handles
// and what the notification area was last told. The program itself does not use it.
#pragma once

#include "menu_item.h"

#include <windows.h>

#include <string>

namespace velmora::tray::inspect {

// The notification icon's identifier and the message it reports its events with.
inline constexpr UINT kIconId = 1;
inline constexpr UINT kCallbackMessage = WM_APP + 1;

// The hidden window and the popup menu of the current run (null outside a run).
[[nodiscard]] HWND window();
[[nodiscard]] HMENU menu();

// What the shell last handed to the notification area.
struct NotifyState {
    bool shown = false;                      // the icon is believed to be in the notification area
    bool hasImage = false;                   // the last add or modify carried an image
    std::wstring tip;                        // the tooltip the last add or modify carried
    int adds = 0;                            // successful NIM_ADD calls in this run
    int addAttempts = 0;                     // NIM_ADD attempts in this run
    int menus = 0;                           // popup menus opened in this run
    int iconSize = 0;                        // width in pixels of the image last made
    int setVersions = 0;                     // successful NIM_SETVERSION calls in this run
    bool filterAllowsTaskbarCreated = false; // "TaskbarCreated" let through the message filter
};
[[nodiscard]] NotifyState notifyState();

// Returns once the main thread has handled every message posted to the hidden window
// before the call, and has applied every menu, icon and tooltip change made so far (or
// after 10 s). Not for the main thread itself.
void flush();

// How an add that is made to fail fails.
enum class AddFailure {
    notAdded,  // as while no taskbar runs: the icon is not added
    tookEffect // as when Explorer answers too late: the icon is added, FALSE returned
};

// Makes the next `n` attempts to add the icon fail (for the tests of a late or a busy
// taskbar; set before run). 0 ends it.
void failAdds(int n, AddFailure how = AddFailure::notAdded);

// The number of tasks blocked in waitForClick.
[[nodiscard]] int waiting();

// The tooltip an item was added with (kept, never shown).
[[nodiscard]] std::string itemTooltip(MenuItem item);

} // namespace velmora::tray::inspect
