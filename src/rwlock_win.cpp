// An SRWLOCK is a single pointer that starts as null (SRWLOCK_INIT), needs no
// clean-up, and is held here in place of that pointer.
#include "rwlock.h"

#include <windows.h>

namespace velmora {

static_assert(sizeof(SRWLOCK) == sizeof(void*));

namespace {
PSRWLOCK srw(void*& state) noexcept {
    return reinterpret_cast<PSRWLOCK>(&state);
}
} // namespace

RwLock::RwLock() noexcept = default;
RwLock::~RwLock() = default;

void RwLock::lock() noexcept {
    ::AcquireSRWLockExclusive(srw(state_));
}
void RwLock::unlock() noexcept {
    ::ReleaseSRWLockExclusive(srw(state_));
}
void RwLock::lock_shared() noexcept {
    ::AcquireSRWLockShared(srw(state_));
}
void RwLock::unlock_shared() noexcept {
    ::ReleaseSRWLockShared(srw(state_));
}

} // namespace velmora
