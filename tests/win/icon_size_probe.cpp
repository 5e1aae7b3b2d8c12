// Started by tray_tests in a process of its own, after the test has set the display scale
// that Wine reads when a process starts: runs the tray with the recording table, gives it
// the program's icon, and writes this process's DPI and the size of the image the tray
// made, as "DPI SIZE", to the file named in VELMORA_ICON_REPORT. Exit status 0 once the
// file is written, 1 otherwise.
#include "icon_data.h"
#include "notify_calls_recorder.h"
#include "tray.h"
#include "tray_inspect.h"

#include <windows.h>

#include <cstdio>

int main() {
    using namespace velmora;
    wchar_t path[MAX_PATH] = {};
    if (::GetEnvironmentVariableW(L"VELMORA_ICON_REPORT", path, MAX_PATH) == 0) {
        return 1;
    }
    int size = 0;
    test::resetRecord();
    const int status = tray::run(
        [&size] {
            tray::setIcon(iconData);
            tray::inspect::flush();
            size = test::notifyState().iconSize;
            tray::quit();
        },
        [] {}, test::recordingNotifyCalls());
    if (status != 0) {
        return 1;
    }
    const HDC screen = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(screen, LOGPIXELSX);
    ::ReleaseDC(nullptr, screen);
    FILE* out = _wfopen(path, L"w");
    if (out == nullptr) {
        return 1;
    }
    const bool written = std::fprintf(out, "%d %d", dpi, size) > 0;
    return std::fclose(out) == 0 && written ? 0 : 1;
}
