// NotifyIcon: the tray's notification icon and its image. It adds the icon (NIM_ADD, then
// NIM_SETVERSION for version 4 of the interface), retries while no taskbar takes it,
// makes the image from the ICO at the small-icon size of the taskbar's DPI and again
// when that DPI changes, sets the tooltip (NIM_MODIFY), gives the keyboard focus back to
// the notification area (NIM_SETFOCUS) and removes the icon (NIM_DELETE), all through the
// table of system calls it is given.
//
// Main thread only: run() makes the one NotifyIcon on its stack and only the
// window procedure reaches it. Each operation also checks that it runs on the thread
// that made the icon and does nothing on any other. See docs/ARCHITECTURE.md, "The tray
// shell".
#pragma once

#include "handle_win.h"
#include "notify_calls_win.h"
#include "tray.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace velmora::tray {

class NotifyIcon {
  public:
    // The icon of `window` (uID kIconId, events with kCallbackMessage); not yet added.
    // `calls` must outlive it.
    NotifyIcon(HWND window, const NotifyCalls& calls) noexcept;
    NotifyIcon(const NotifyIcon&) = delete;
    NotifyIcon& operator=(const NotifyIcon&) = delete;
    ~NotifyIcon(); // removes the icon

    // Adds the icon with its current image and tooltip now, or leaves it to the retry
    // timer: while the notification area does not take it (no taskbar yet, as at
    // logon), the window's timer tries again every half second for two minutes; after
    // that, and always, onTaskbarCreated adds it.
    void add();
    // The window's WM_TIMER; true when it was the retry timer's.
    bool onTimer(UINT_PTR timer);

    // Takes the changes of setIcon and setTooltip, in the order they were made: the
    // latest source whose container gives an image replaces the image (made at the
    // current DPI) and the source kept for later sizes; then the notification area is
    // told.
    void update(std::vector<IcoSource> sources, std::wstring tip);

    // WM_DPICHANGED: the image is made again at the DPI the system now reports for the
    // window (the hidden window lies on the primary monitor, with the taskbar's
    // notification area). The message's own DPI is not taken: any program can post it,
    // with any value.
    void onDpiChanged();
    // "TaskbarCreated": the new taskbar may draw at another DPI than the one before; the
    // image is made again at the DPI the system now reports and the icon added again.
    void onTaskbarCreated();

    // NIM_SETFOCUS, once a menu opened from the keyboard has been cancelled.
    void returnFocus();

    // Removes the icon for good (quit, the end of the logon); later operations do
    // nothing.
    void remove();

  private:
    [[nodiscard]] bool here() const noexcept;
    [[nodiscard]] NOTIFYICONDATAW data(UINT flags) const;
    [[nodiscard]] bool tryAdd();
    [[nodiscard]] bool remake();
    void modify();

    HWND window_;
    const NotifyCalls& calls_;
    DWORD thread_;            // the thread that made it
    IcoSource source_;        // of the last image made, for a new size
    win::unique_hicon image_; // the image the notification area is given
    std::wstring tip_;        // the tooltip it is given
    UINT dpi_;                // the DPI the image is made at
    bool removed_ = false;
    int retriesLeft_ = 0;
};

} // namespace velmora::tray
