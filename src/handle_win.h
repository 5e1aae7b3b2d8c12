// Owners for Win32 handles: one alias per handle kind over a generic unique handle,
// so that closing on every path is a property of the type.
#pragma once

#include <windows.h>

#include <utility>

namespace velmora::win {

// `Traits` names the handle type, its "none" value and its close function.
template <class Traits>
class UniqueHandle {
  public:
    using H = typename Traits::type;

    UniqueHandle() noexcept = default;
    explicit UniqueHandle(H h) noexcept : h_(h) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& o) noexcept : h_(std::exchange(o.h_, Traits::invalid())) {}
    UniqueHandle& operator=(UniqueHandle&& o) noexcept {
        if (this != &o) {
            reset(std::exchange(o.h_, Traits::invalid()));
        }
        return *this;
    }
    ~UniqueHandle() { reset(); }

    [[nodiscard]] H get() const noexcept { return h_; }
    [[nodiscard]] explicit operator bool() const noexcept { return h_ != Traits::invalid(); }
    // For out-parameters: closes what is held and hands out the slot.
    [[nodiscard]] H* put() noexcept {
        reset();
        return &h_;
    }
    [[nodiscard]] H release() noexcept { return std::exchange(h_, Traits::invalid()); }
    void reset(H h = Traits::invalid()) noexcept {
        if (h_ != Traits::invalid()) {
            Traits::close(h_);
        }
        h_ = h;
    }

  private:
    H h_ = Traits::invalid();
};

// Declares the traits for one handle kind: its type, its "none" value, its close call.
#define VELMORA_HANDLE_TRAITS(name, T, none, closeCall)                                            \
    struct name {                                                                                  \
        using type = T;                                                                            \
        static type invalid() noexcept { return none; }                                            \
        static void close(type h) noexcept { closeCall(h); }                                       \
    }

VELMORA_HANDLE_TRAITS(FileTraits, HANDLE, INVALID_HANDLE_VALUE, ::CloseHandle);
VELMORA_HANDLE_TRAITS(KernelTraits, HANDLE, nullptr, ::CloseHandle);
VELMORA_HANDLE_TRAITS(HkeyTraits, HKEY, nullptr, ::RegCloseKey);
VELMORA_HANDLE_TRAITS(HwndTraits, HWND, nullptr, ::DestroyWindow);
VELMORA_HANDLE_TRAITS(HmenuTraits, HMENU, nullptr, ::DestroyMenu);
VELMORA_HANDLE_TRAITS(HiconTraits, HICON, nullptr, ::DestroyIcon);

// File handles use INVALID_HANDLE_VALUE for "none"; most other kernel handles use null.
using unique_file = UniqueHandle<FileTraits>;
using unique_handle = UniqueHandle<KernelTraits>;
using unique_hkey = UniqueHandle<HkeyTraits>;
using unique_hwnd = UniqueHandle<HwndTraits>;
using unique_hmenu = UniqueHandle<HmenuTraits>;
using unique_hicon = UniqueHandle<HiconTraits>;

} // namespace velmora::win
