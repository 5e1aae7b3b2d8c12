// An SRWLOCK and a CONDITION_VARIABLE are each a single pointer that starts as null
// (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), needs no clean-up, and is held here in place of
// that pointer.
#include "rwlock.h"

#include <windows.h>

namespace velmora {

static_assert(sizeof(SRWLOCK) == sizeof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*));

namespace {
PSRWLOCK srw(void*& state) noexcept {
    return reinterpret_cast<PSRWLOCK>(&state);
}
PCONDITION_VARIABLE cv(void*& state) noexcept {
    return reinterpret_cast<PCONDITION_VARIABLE>(&state);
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

Condition::Condition() noexcept = default;
Condition::~Condition() = default;

void Condition::wait(RwLock::ExclusiveGuard& guard) noexcept {
    (void)::SleepConditionVariableSRW(cv(state_), srw(guard.lock_.state_), INFINITE, 0);
}
void Condition::notify_all() noexcept {
    ::WakeAllConditionVariable(cv(state_));
}

} // namespace velmora
