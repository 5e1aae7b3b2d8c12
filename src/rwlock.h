// The one lock type of the program: a reader-writer lock that guards shared state between
// tasks, with the condition variable that waits on it. On Windows it is a slim
// reader/writer lock of the system and a condition variable of the system (rwlock_win.cpp);
// natively std::shared_mutex and std::condition_variable_any (rwlock_posix.cpp).
//
// It meets the standard's SharedMutex requirements, so std::shared_lock and
// std::unique_lock take it; lock_exclusive() gives the same exclusive scope in one call.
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

    // Holds the lock in exclusive mode for the rest of its scope.
    class [[nodiscard]] ExclusiveGuard {
      public:
        explicit ExclusiveGuard(RwLock& l) noexcept : lock_(l) { lock_.lock(); }
        ExclusiveGuard(const ExclusiveGuard&) = delete;
        ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
        ~ExclusiveGuard() { lock_.unlock(); }

      private:
        friend class Condition;
        RwLock& lock_;
    };
    [[nodiscard]] ExclusiveGuard lock_exclusive() noexcept { return ExclusiveGuard(*this); }

  private:
    friend class Condition;
    // Room for the platform's lock: an SRWLOCK is one pointer; std::shared_mutex is
    // larger, so the native build keeps its lock on the heap behind this pointer.
    void* state_ = nullptr;
};

// Waits for a change made under an RwLock held in exclusive mode.
class Condition {
  public:
    Condition() noexcept;
    Condition(const Condition&) = delete;
    Condition& operator=(const Condition&) = delete;
    ~Condition();

    // Releases the guard's lock, blocks until notified (or spuriously), and takes the lock
    // again before it returns.
    void wait(RwLock::ExclusiveGuard& guard) noexcept;
    // Waits until `done()`, which is checked under the lock.
    template <class Predicate>
    void wait(RwLock::ExclusiveGuard& guard, Predicate done) {
        while (!done()) {
            wait(guard);
        }
    }
    void notify_all() noexcept;

  private:
    void* state_ = nullptr; // as in RwLock
};

} // namespace velmora
