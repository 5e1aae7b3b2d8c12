// The notification icon's owner (notify_icon_win.h).
#include "notify_icon_win.h"

#include "icon_image_win.h"
#include "shell_calls_win.h"
#include "tray_inspect.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora::tray {

namespace {

constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 500;
constexpr int kRetries = 240; // two minutes

} // namespace

NotifyIcon::NotifyIcon(HWND window, UINT callbackMessage) noexcept
    : window_(window), callbackMessage_(callbackMessage), thread_(::GetCurrentThreadId()),
      dpi_(taskbarDpi(window)) {}

NotifyIcon::~NotifyIcon() {
    remove();
}

bool NotifyIcon::here() const noexcept {
    return ::GetCurrentThreadId() == thread_;
}

NOTIFYICONDATAW NotifyIcon::data(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = window_;
    data.uID = inspect::kIconId;
    data.uFlags = flags;
    if ((flags & NIF_TIP) != 0) {
        const std::size_t n = std::min(tip_.size(), std::size(data.szTip) - 1);
        std::copy_n(tip_.begin(), n, data.szTip);
        data.szTip[n] = L'\0';
    }
    if (image_) {
        data.uFlags |= NIF_ICON;
        data.hIcon = image_.get();
    }
    return data;
}

// NIM_ADD with the current image and tooltip, then NIM_SETVERSION. A NIM_ADD that
// reports failure may still have taken effect: Shell_NotifyIconW gives up waiting for a
// busy Explorer (at logon) after a time-out of its own. A NIM_MODIFY that works then
// tells that the icon is there, and it is treated as added: every later NIM_ADD would
// fail for that very reason, and the keyboard needs NIM_SETVERSION.
bool NotifyIcon::tryAdd() {
    const ShellCalls& calls = shellCalls();
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP);
    d.uCallbackMessage = callbackMessage_;
    if (!calls.notifyIcon(NIM_ADD, &d) && !calls.notifyIcon(NIM_MODIFY, &d)) {
        return false;
    }
    d.uVersion = NOTIFYICON_VERSION_4;
    (void)calls.notifyIcon(NIM_SETVERSION, &d);
    return true;
}

void NotifyIcon::add() {
    if (!here() || removed_) {
        return;
    }
    if (tryAdd()) {
        (void)::KillTimer(window_, kRetryTimer);
        retriesLeft_ = 0;
        return;
    }
    if (retriesLeft_ == 0) {
        retriesLeft_ = kRetries;
        (void)::SetTimer(window_, kRetryTimer, kRetryMs, nullptr);
    }
}

bool NotifyIcon::onTimer(UINT_PTR timer) {
    if (timer != kRetryTimer) {
        return false;
    }
    if (!here() || removed_ || tryAdd() || --retriesLeft_ <= 0) {
        (void)::KillTimer(window_, kRetryTimer);
        retriesLeft_ = 0;
    }
    return true;
}

void NotifyIcon::modify() {
    NOTIFYICONDATAW d = data(NIF_TIP | NIF_SHOWTIP);
    (void)shellCalls().notifyIcon(NIM_MODIFY, &d);
}

// The image of the kept source at the current DPI; false when there is none to make.
bool NotifyIcon::remake() {
    win::unique_hicon made = iconImage(source_, dpi_);
    if (!made) {
        return false;
    }
    image_ = std::move(made);
    return true;
}

void NotifyIcon::update(std::vector<IcoSource> sources, std::wstring tip) {
    if (!here() || removed_) {
        return;
    }
    // The latest source that gives an image wins; one that gives none changes nothing.
    for (auto source = sources.rbegin(); source != sources.rend(); ++source) {
        if (win::unique_hicon made = iconImage(*source, dpi_)) {
            source_ = std::move(*source);
            image_ = std::move(made);
            break;
        }
    }
    tip_ = std::move(tip);
    modify();
}

void NotifyIcon::onDpiChanged(UINT dpi) {
    if (!here() || removed_) {
        return;
    }
    dpi_ = dpi;
    if (remake()) {
        modify();
    }
}

void NotifyIcon::onTaskbarCreated() {
    if (!here() || removed_) {
        return;
    }
    dpi_ = taskbarDpi(window_);
    (void)remake();
    add();
}

void NotifyIcon::remove() {
    if (!here() || removed_) {
        return;
    }
    removed_ = true;
    (void)::KillTimer(window_, kRetryTimer);
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window_;
    d.uID = inspect::kIconId;
    (void)shellCalls().notifyIcon(NIM_DELETE, &d);
}

} // namespace velmora::tray
