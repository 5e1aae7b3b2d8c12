// What the tray tells the notification area, the popup menu and the message
// filter, seen through a table of system calls (notify_calls_win.h) that the tray's tests
// run the tray with and that passes every call on to the system's; and the failures of
// a late or a busy taskbar, or of a desktop not ready for windows, that a test asks it
// to make, and the DPI a test asks it to report. Any thread.
#pragma once

#include "notify_calls_win.h"

#include <string>

namespace velmora::test {

// What the notification area was last told, since the last resetRecord().
struct NotifyState {
    bool shown = false;                      // the icon is believed to be in the notification area
    bool hasImage = false;                   // the last add or modify carried an image
    std::wstring tip;                        // the tooltip the last add or modify carried
    int adds = 0;                            // successful NIM_ADD calls
    int addAttempts = 0;                     // NIM_ADD attempts
    int menus = 0;                           // popup menus opened
    int iconSize = 0;                        // width in pixels of the image last given
    int setVersions = 0;                     // successful NIM_SETVERSION calls
    int focusReturns = 0;                    // NIM_SETFOCUS calls
    bool filterAllowsTaskbarCreated = false; // "TaskbarCreated" let through the message filter
    int windowAttempts = 0;                  // windows asked for
};

// The recording table, for tray::run and NotifyIcon.
[[nodiscard]] const tray::NotifyCalls& recordingNotifyCalls() noexcept;

// Starts a new record (for a new run of the tray) with the system's DPI; the failures
// asked for stay.
void resetRecord();

// Makes the table report `dpi` for every window, as the system does once the window's
// monitor has changed its scale (Wine keeps a process at the DPI it started with); 0
// passes the question on to the system again.
void reportDpi(UINT dpi);

[[nodiscard]] NotifyState notifyState();

// The popup menu the tray made last through the recording table: during a run, the
// run's menu.
[[nodiscard]] HMENU lastPopupMenu();

// How an add that is made to fail fails.
enum class AddFailure {
    notAdded,  // as while no taskbar runs: the icon is not added
    tookEffect // as when Explorer answers too late: the icon is added, FALSE returned
};

// Makes the next `n` attempts to add the icon fail. 0 ends it.
void failAdds(int n, AddFailure how = AddFailure::notAdded);

// Which of the shell's windows a refusal is for.
enum class WindowKind {
    topLevel,   // the window the system and the taskbar talk to
    messageOnly // the window of the shell's own messages
};

// Makes the next `n` requests for a window of that kind fail, as while the desktop is not
// ready. 0 ends it.
void failWindows(int n, WindowKind kind);

} // namespace velmora::test
