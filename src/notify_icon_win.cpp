// The tray's notification icon and its image (notify_icon_win.h).
#include "notify_icon_win.h"

#include "dll_binding_win.h"
#include "ico.h"
#include "tray_messages_win.h"

#include <algorithm>
#include <iterator>
#include <span>
#include <utility>

namespace velmora::tray {

namespace {

constexpr UINT_PTR kRetryTimer = 1;
constexpr UINT kRetryMs = 500;
constexpr int kRetries = 240; // two minutes

// Functions of user32 that older systems lack, looked up at run time.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kMetricsForDpi[] = "GetSystemMetricsForDpi"; // Windows 10 1607
using MetricsForDpiFn = int(WINAPI*)(int, UINT);

// The small-icon size at `dpi` (0: the system's metrics as they are, which count from
// 96 DPI where the system knows no other).
SIZE smallIconSize(UINT dpi) noexcept {
    if (const auto forDpi = win::bound<MetricsForDpiFn, kUser32, kMetricsForDpi>();
        forDpi != nullptr && dpi != 0) {
        const SIZE size{forDpi(SM_CXSMICON, dpi), forDpi(SM_CYSMICON, dpi)};
        if (size.cx > 0 && size.cy > 0) {
            return size;
        }
    }
    return SIZE{::GetSystemMetrics(SM_CXSMICON), ::GetSystemMetrics(SM_CYSMICON)};
}

// The image of an ICO container at the given size, or null: the system chooses the entry
// from the directory in its resource form.
win::unique_hicon iconFromIco(std::span<const unsigned char> bytes, int cx, int cy) {
    auto dir = ico::readDirectory(bytes);
    if (!dir) {
        return {};
    }
    const int id = ::LookupIconIdFromDirectoryEx(dir->group.data(), TRUE, cx, cy, LR_DEFAULTCOLOR);
    if (id < 1 || static_cast<std::size_t>(id) > dir->entries.size()) {
        return {};
    }
    const ico::Entry& e = dir->entries[static_cast<std::size_t>(id - 1)];
    // The call only reads the bytes; its parameter is not const.
    auto* bits = const_cast<PBYTE>(bytes.data() + e.offset);
    return win::unique_hicon(::CreateIconFromResourceEx(bits, static_cast<DWORD>(e.size), TRUE,
                                                        0x00030000, cx, cy, LR_DEFAULTCOLOR));
}

// The image of the source's container at the small-icon size of `dpi` (0: the system's
// metrics as they are), or null when the source gives none. The source assembles its
// container afresh, and it is freed before this returns, so that no container is held
// between sizes.
win::unique_hicon iconImage(const IcoSource& source, UINT dpi) {
    const std::vector<unsigned char> ico = source ? source() : std::vector<unsigned char>{};
    if (ico.empty()) {
        return {};
    }
    const SIZE size = smallIconSize(dpi);
    return iconFromIco(ico, size.cx, size.cy);
}

} // namespace

NotifyIcon::NotifyIcon(HWND window, const NotifyCalls& calls) noexcept
    : window_(window), calls_(calls), thread_(::GetCurrentThreadId()),
      dpi_(calls.windowDpi(window)) {}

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
    data.uID = kIconId;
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
    NOTIFYICONDATAW d = data(NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP);
    d.uCallbackMessage = kCallbackMessage;
    if (!calls_.notifyIcon(NIM_ADD, &d) && !calls_.notifyIcon(NIM_MODIFY, &d)) {
        return false;
    }
    d.uVersion = NOTIFYICON_VERSION_4;
    (void)calls_.notifyIcon(NIM_SETVERSION, &d);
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
    (void)calls_.notifyIcon(NIM_MODIFY, &d);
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

void NotifyIcon::onDpiChanged() {
    if (!here() || removed_) {
        return;
    }
    dpi_ = calls_.windowDpi(window_);
    if (remake()) {
        modify();
    }
}

void NotifyIcon::onTaskbarCreated() {
    if (!here() || removed_) {
        return;
    }
    dpi_ = calls_.windowDpi(window_);
    (void)remake();
    add();
}

void NotifyIcon::returnFocus() {
    if (!here() || removed_) {
        return;
    }
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = window_;
    d.uID = kIconId;
    (void)calls_.notifyIcon(NIM_SETFOCUS, &d);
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
    d.uID = kIconId;
    (void)calls_.notifyIcon(NIM_DELETE, &d);
}

} // namespace velmora::tray
