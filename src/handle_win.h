// Owners for Win32 handles: one generic owner, unique_any, and one alias per handle kind
// naming its type, its close function and its "none" value, so that closing on every
// path is a property of the type. An owner is used by the thread that holds it; a window
// owner ends on the thread that made the window (DestroyWindow works only there). The
// code map is in docs/ARCHITECTURE.md.
#pragma once

#include <windows.h>

#include <utility>

namespace velmora::win {

// Owns one handle of type `T`, closed by `close` unless it is `none` (given as an
// integer, since INVALID_HANDLE_VALUE is no constant a template can take). `CloseFn` is
// the close function's own type, decltype(&::CloseHandle) for instance, so that a WINAPI
// function keeps its calling convention on x86.
template <class T, class CloseFn, CloseFn close, INT_PTR none = 0>
class unique_any {
  public:
    unique_any() noexcept = default;
    explicit unique_any(T h) noexcept : h_(h) {}
    unique_any(const unique_any&) = delete;
    unique_any& operator=(const unique_any&) = delete;
    unique_any(unique_any&& o) noexcept : h_(std::exchange(o.h_, empty())) {}
    unique_any& operator=(unique_any&& o) noexcept {
        if (this != &o) {
            reset(std::exchange(o.h_, empty()));
        }
        return *this;
    }
    ~unique_any() { reset(); }

    [[nodiscard]] T get() const noexcept { return h_; }
    [[nodiscard]] explicit operator bool() const noexcept { return h_ != empty(); }
    // For out-parameters: closes what is held and hands out the slot.
    [[nodiscard]] T* put() noexcept {
        reset();
        return &h_;
    }
    [[nodiscard]] T release() noexcept { return std::exchange(h_, empty()); }
    void reset(T h = empty()) noexcept {
        if (h_ != empty()) {
            (void)close(h_);
        }
        h_ = h;
    }

    // The value that stands for no handle.
    [[nodiscard]] static T empty() noexcept { return reinterpret_cast<T>(none); }

  private:
    T h_ = empty();
};

// CreateFileW reports failure with INVALID_HANDLE_VALUE, most other kernel calls with null.
using unique_file = unique_any<HANDLE, decltype(&::CloseHandle), ::CloseHandle, -1>;
using unique_handle = unique_any<HANDLE, decltype(&::CloseHandle), ::CloseHandle>;
using unique_hkey = unique_any<HKEY, decltype(&::RegCloseKey), ::RegCloseKey>;
using unique_hwnd = unique_any<HWND, decltype(&::DestroyWindow), ::DestroyWindow>;
using unique_hmenu = unique_any<HMENU, decltype(&::DestroyMenu), ::DestroyMenu>;
using unique_hicon = unique_any<HICON, decltype(&::DestroyIcon), ::DestroyIcon>;
using unique_hfont = unique_any<HFONT, decltype(&::DeleteObject), ::DeleteObject>;
using unique_hdc = unique_any<HDC, decltype(&::DeleteDC), ::DeleteDC>; // CreateCompatibleDC's

} // namespace velmora::win
