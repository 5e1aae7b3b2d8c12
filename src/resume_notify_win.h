// The system's report of a resume from Modern Standby, asked for the tray's window
// (RegisterSuspendResumeNotification, Windows 8 and later), with its owner. Made and
// ended on the main thread by the tray's run().
#pragma once

#include "handle_win.h"

#include <windows.h>

namespace velmora::tray {

void unregisterResume(HPOWERNOTIFY notify) noexcept;
using unique_resume_notify =
    win::unique_any<HPOWERNOTIFY, decltype(&unregisterResume), unregisterResume>;

// Asks for the system's suspend and resume to be reported to the window, so that a
// resume from Modern Standby is reported as well as one from sleep. Where the function
// is missing (before Windows 8), the broadcast alone reports the resume: null.
[[nodiscard]] unique_resume_notify registerResume(HWND window) noexcept;

} // namespace velmora::tray
