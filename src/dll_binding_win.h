// A function of a system DLL, found at run time by the DLL's name and the function's
// name. The DLL is loaded on the first use and never unloaded.
#pragma once

#include "handle_win.h"

#include <windows.h>

#include <atomic>

namespace velmora::win {

// Holds only the two names until the first get(); the lookup then runs once under a
// lock, and every later call reads the result without it. Trivially destructible, so
// a process-wide binding is safe to touch from any thread until the very end.
class DllBinding {
  public:
    constexpr DllBinding(const wchar_t* dll, const char* function) noexcept
        : dll_(dll), function_(function) {}
    DllBinding(const DllBinding&) = delete;
    DllBinding& operator=(const DllBinding&) = delete;

    // The function, or null when the DLL or the function cannot be found (a failed
    // lookup is final too: it is not tried again).
    template <class Fn>
    [[nodiscard]] Fn get() noexcept {
        // void(*)() is the one function type that converts to any other without a
        // warning about incompatible function types.
        return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(proc()));
    }

    // How many times the DLL was loaded and the function looked up: 0 before the
    // first get(), 1 ever after.
    [[nodiscard]] unsigned lookups() const noexcept {
        return lookups_.load(std::memory_order_acquire);
    }

  private:
    FARPROC proc() noexcept {
        if (done_.load(std::memory_order_acquire)) {
            return proc_;
        }
        const ExclusiveLock guard(lock_);
        if (!done_.load(std::memory_order_relaxed)) {
            const HMODULE module = ::LoadLibraryW(dll_);
            proc_ = module != nullptr ? ::GetProcAddress(module, function_) : nullptr;
            lookups_.fetch_add(1, std::memory_order_relaxed);
            done_.store(true, std::memory_order_release);
        }
        return proc_;
    }

    const wchar_t* dll_;
    const char* function_;
    SRWLOCK lock_ = SRWLOCK_INIT;
    std::atomic<bool> done_{false};
    std::atomic<unsigned> lookups_{0};
    FARPROC proc_ = nullptr; // written once under lock_ before done_ is set
};

} // namespace velmora::win
