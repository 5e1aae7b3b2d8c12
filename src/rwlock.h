// The reader-writer lock that guards shared state between tasks. It meets the
// standard's SharedMutex requirements, so std::shared_lock and std::unique_lock take
// it. On Windows it is a slim reader/writer lock of the system (rwlock_win.cpp);
// natively it is std::shared_mutex (rwlock_posix.cpp).
#pragma once

namespace velmora {

class RwLock {
  public:
    RwLock() noexcept;
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;
    ~RwLock();

    void lock() noexcept;
    void unlock() noexcept;
    void lock_shared() noexcept;
    void unlock_shared() noexcept;

  private:
    // Room for the platform's lock: an SRWLOCK is one pointer; std::shared_mutex is
    // larger, so the native build keeps its lock on the heap behind this pointer.
    void* state_ = nullptr;
};

} // namespace velmora
