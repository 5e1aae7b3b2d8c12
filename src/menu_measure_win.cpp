// The popup menu's measure where it opens (menu_measure_win.h).
#include "menu_measure_win.h"

#include "dll_binding_win.h"

#include <algorithm>

namespace velmora::tray {

namespace {

constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kMetricsForDpi[] = "GetSystemMetricsForDpi";        // Windows 10 1607
constexpr char kParametersForDpi[] = "SystemParametersInfoForDpi"; // Windows 10 1607
using MetricsForDpiFn = int(WINAPI*)(int, UINT);
using ParametersForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*); // Windows 8.1

// The monitor's effective DPI; 0 where the system cannot tell one per monitor.
UINT monitorDpi(HMONITOR monitor) noexcept {
    // shcore is no KnownDLL: it is loaded from System32 by name, once.
    static const auto forMonitor =
        win::exported<DpiForMonitorFn>(win::systemLibrary(L"shcore.dll"), "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    if (forMonitor == nullptr || FAILED(forMonitor(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y))) {
        return 0;
    }
    return x;
}

// The menu font at `dpi` (0: the system's own metrics).
NONCLIENTMETRICSW menuMetrics(UINT dpi) noexcept {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    const auto forDpi = win::bound<ParametersForDpiFn, kUser32, kParametersForDpi>();
    if (dpi != 0 && forDpi != nullptr &&
        forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        return metrics;
    }
    metrics = NONCLIENTMETRICSW{};
    metrics.cbSize = sizeof metrics;
    (void)::SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics;
}

int metric(int index, UINT dpi) noexcept {
    const auto forDpi = win::bound<MetricsForDpiFn, kUser32, kMetricsForDpi>();
    return dpi != 0 && forDpi != nullptr ? forDpi(index, dpi) : ::GetSystemMetrics(index);
}

} // namespace

MenuMeasure::MenuMeasure(POINT at) noexcept {
    const HMONITOR monitor = ::MonitorFromPoint(at, MONITOR_DEFAULTTONEAREST);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetMonitorInfoW(monitor, &info)) {
        return; // no room known: nothing is cut
    }
    const UINT dpi = monitorDpi(monitor);
    const NONCLIENTMETRICSW metrics = menuMetrics(dpi);
    font_.reset(::CreateFontIndirectW(&metrics.lfMenuFont));
    dc_.reset(::CreateCompatibleDC(nullptr));
    if (!font_ || !dc_ || ::SelectObject(dc_.get(), font_.get()) == nullptr) {
        dc_.reset();
        return;
    }
    // Beside its text a line holds the check-mark column, a column as wide on the other
    // side (for a submenu's arrow), the menu's frame on both sides and a margin around the
    // text: counted generously, so that the menu stays inside whatever the theme adds.
    const long check = metric(SM_CXMENUCHECK, dpi);
    const long frame = metric(SM_CXEDGE, dpi) + metric(SM_CXFIXEDFRAME, dpi);
    const long margin = ::MulDiv(24, dpi != 0 ? static_cast<int>(dpi) : 96, 96);
    const long work = info.rcWork.right - info.rcWork.left;
    room_ = std::max(0L, work - 2 * check - 2 * frame - margin);
}

long MenuMeasure::width(std::u16string_view text) const noexcept {
    SIZE size{};
    if (!dc_ || !::GetTextExtentPoint32W(dc_.get(), reinterpret_cast<const wchar_t*>(text.data()),
                                         static_cast<int>(text.size()), &size)) {
        return 0;
    }
    return size.cx;
}

TextWidth MenuMeasure::widthFunction() const {
    return [this](std::u16string_view text) { return width(text); };
}

} // namespace velmora::tray
