#include "rwlock.h"

#include <shared_mutex>

namespace velmora {

namespace {
std::shared_mutex& mutex(void* state) noexcept {
    return *static_cast<std::shared_mutex*>(state);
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

} // namespace velmora
