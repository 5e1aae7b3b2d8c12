// A look inside the running tray shell, for its tests: the real window and menu handles,
// the waiting tasks, and the table of system calls that the tests may put in place of the
// system's own (shell_calls_win.h) to see what the notification area is told and to make
// it fail. The program itself does not use it. Any thread, but see flush and
// useShellCalls.
#pragma once

#include "menu_item.h"
#include "shell_calls_win.h"

#include <windows.h>

#include <string>

namespace velmora::tray::inspect {

// The notification icon's identifier and the message it reports its events with.
inline constexpr UINT kIconId = 1;
inline constexpr UINT kCallbackMessage = WM_APP + 1;

// The hidden window and the popup menu of the current run (null outside a run).
[[nodiscard]] HWND window();
[[nodiscard]] HMENU menu();

// Returns once the main thread has handled every message posted to the hidden window
// before the call, and has applied every menu, icon and tooltip change made so far (or
// after 10 s). Not for the main thread itself.
void flush();

// Makes the shell call through `calls` from now on (null: the system's own again). Set
// while no run is under way; the table must live as long as it is in use.
void useShellCalls(const ShellCalls* calls) noexcept;

// The number of tasks blocked in waitForClick.
[[nodiscard]] int waiting();

// The tooltip an item was added with (kept, never shown).
[[nodiscard]] std::string itemTooltip(MenuItem item);

} // namespace velmora::tray::inspect
