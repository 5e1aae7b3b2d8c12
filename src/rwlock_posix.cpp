#include "rwlock.h"

#include <condition_variable>
#include <shared_mutex>

namespace velmora {

namespace {
std::shared_mutex& mutex(void* state) noexcept {
    return *static_cast<std::shared_mutex*>(state);
}
std::condition_variable_any& condition(void* state) noexcept {
    return *static_cast<std::condition_variable_any*>(state);
}
} // namespace

RwLock::RwLock() noexcept : state_(new std::shared_mutex) {}
RwLock::~RwLock() {
    delete static_cast<std::shared_mutex*>(state_);
}

void RwLock::lock() noexcept {
    mutex(state_).lock();
}
void RwLock::unlock() noexcept {
    mutex(state_).unlock();
}
void RwLock::lock_shared() noexcept {
    mutex(state_).lock_shared();
}
void RwLock::unlock_shared() noexcept {
    mutex(state_).unlock_shared();
}

Condition::Condition() noexcept : state_(new std::condition_variable_any) {}
Condition::~Condition() {
    delete static_cast<std::condition_variable_any*>(state_);
}

void Condition::wait(RwLock::ExclusiveGuard& guard) noexcept {
    // The lock is held exclusively, which is what the wait releases and takes again.
    condition(state_).wait(guard.lock_);
}
void Condition::notify_all() noexcept {
    condition(state_).notify_all();
}

} // namespace velmora
