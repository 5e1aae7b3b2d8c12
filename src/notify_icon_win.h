// The notification icon of the tray's hidden window, and everything the notification
// area is told about it: the add (NIM_ADD, then NIM_SETVERSION for version 4 of the
// interface), the retries while no taskbar takes it, the recovery when an add that
// reported failure took effect, its image at the taskbar's DPI and its tooltip
// (NIM_MODIFY), the image made again when the DPI changes or a new taskbar announces
// itself, and its removal (NIM_DELETE).
//
// Main thread only. The tray's run() makes the one NotifyIcon of a run on its own stack,
// on the main thread, and only its window procedure reaches it; besides, every
// operation checks that it runs on the thread that made the icon, and one called on any
// other thread does nothing. Other threads hand their changes to the tray (tray.h),
// which posts them to the window.
#pragma once

#include "handle_win.h"
#include "tray.h"

#include <windows.h>

#include <shellapi.h>

#include <string>
#include <vector>

namespace velmora::tray {

class NotifyIcon {
  public:
    // The icon of `window`, reporting its events with `callbackMessage`; not yet added.
    NotifyIcon(HWND window, UINT callbackMessage) noexcept;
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

    // Takes the changes of setIcon and setTooltip, in the order they were made: each
    // source whose container gives an image replaces the image (made at the current
    // DPI) and the source kept for later sizes; then the notification area is told.
    void update(std::vector<IcoSource> sources, std::wstring tip);

    // WM_DPICHANGED: the image is made again at the new DPI.
    void onDpiChanged(UINT dpi);
    // "TaskbarCreated": the new taskbar may draw at another DPI than the one before; the
    // image is made again at the DPI the system now reports and the icon added again.
    void onTaskbarCreated();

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
    UINT callbackMessage_;
    DWORD thread_;            // the thread that made it
    IcoSource source_;        // of the last image made, for a new size
    win::unique_hicon image_; // the image the notification area is given
    std::wstring tip_;        // the tooltip it is given
    UINT dpi_;                // the DPI the image is made at
    bool removed_ = false;
    int retriesLeft_ = 0;
};

} // namespace velmora::tray
