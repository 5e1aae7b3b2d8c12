// The resume notification's registration (resume_notify_win.h).
#include "resume_notify_win.h"

#include "dll_binding_win.h"

namespace velmora::tray {

namespace {

// Functions of user32 that Windows 7 lacks, looked up at run time.
constexpr wchar_t kUser32[] = L"user32.dll";
constexpr char kRegisterResume[] = "RegisterSuspendResumeNotification";     // Windows 8
constexpr char kUnregisterResume[] = "UnregisterSuspendResumeNotification"; // Windows 8
using RegisterResumeFn = HPOWERNOTIFY(WINAPI*)(HANDLE, DWORD);
using UnregisterResumeFn = BOOL(WINAPI*)(HPOWERNOTIFY);

} // namespace

void unregisterResume(HPOWERNOTIFY notify) noexcept {
    if (const auto fn = win::bound<UnregisterResumeFn, kUser32, kUnregisterResume>()) {
        (void)fn(notify);
    }
}

unique_resume_notify registerResume(HWND window) noexcept {
    const auto fn = win::bound<RegisterResumeFn, kUser32, kRegisterResume>();
    return unique_resume_notify(fn != nullptr ? fn(window, DEVICE_NOTIFY_WINDOW_HANDLE) : nullptr);
}

} // namespace velmora::tray
