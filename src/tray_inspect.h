// A look inside the running tray shell, for its tests: the real window and menu handles
// and what the notification area was last told. The program itself does not use it.
#pragma once

#include "menu_item.h"

#include <windows.h>

#include <string>

namespace velmora::tray::inspect {

// The hidden window and the popup menu of the current run (null outside a run).
[[nodiscard]] HWND window();
[[nodiscard]] HMENU menu();

// What the shell last handed to the notification area.
struct NotifyState {
    bool shown = false;    // the icon is believed to be in the notification area
    bool hasImage = false; // the last add or modify carried an image
    std::wstring tip;      // the tooltip the last add or modify carried
    int adds = 0;          // successful NIM_ADD calls in this run
};
[[nodiscard]] NotifyState notifyState();

// Returns once the main thread has applied every icon and tooltip change made so far.
void flush();

// The tooltip an item was added with (kept, never shown).
[[nodiscard]] std::string itemTooltip(MenuItem item);

} // namespace velmora::tray::inspect
