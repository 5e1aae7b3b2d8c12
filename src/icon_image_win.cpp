// The tray icon's image at a DPI (icon_image_win.h).
#include "icon_image_win.h"

#include "dll_binding_win.h"
#include "ico.h"

#include <span>
#include <vector>

namespace velmora::tray {

namespace {

// Functions of user32 that older systems lack, looked up at run time.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kDpiForWindow[] = "GetDpiForWindow";         // Windows 10 1607
constexpr char kDpiForSystem[] = "GetDpiForSystem";         // Windows 10 1607
constexpr char kMetricsForDpi[] = "GetSystemMetricsForDpi"; // Windows 10 1607
using DpiForWindowFn = UINT(WINAPI*)(HWND);
using DpiForSystemFn = UINT(WINAPI*)();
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

} // namespace

UINT taskbarDpi(HWND window) noexcept {
    if (const auto forWindow = win::bound<DpiForWindowFn, kUser32, kDpiForWindow>();
        forWindow != nullptr && window != nullptr) {
        if (const UINT dpi = forWindow(window); dpi != 0) {
            return dpi;
        }
    }
    const auto forSystem = win::bound<DpiForSystemFn, kUser32, kDpiForSystem>();
    return forSystem != nullptr ? forSystem() : 0;
}

win::unique_hicon iconImage(const IcoSource& source, UINT dpi) {
    const std::vector<unsigned char> ico = source ? source() : std::vector<unsigned char>{};
    if (ico.empty()) {
        return {};
    }
    const SIZE size = smallIconSize(dpi);
    return iconFromIco(ico, size.cx, size.cy);
}

} // namespace velmora::tray
