// The Windows side of sync.h; elsewhere the header names the standard types.
#include "util/sync.h"

#ifdef _WIN32
#include <windows.h>

namespace quillora {

// The header keeps the lock and the condition variable as plain void* members, so it needs no
// windows.h. The casts below hand the addresses of those members to the system, which is sound
// only while the sizes agree.
static_assert(sizeof(void*) == sizeof(SRWLOCK) && sizeof(void*) == sizeof(CONDITION_VARIABLE));

namespace {
PSRWLOCK srw(void*& p) { return reinterpret_cast<PSRWLOCK>(&p); }
}  // namespace

void Mutex::lock() { AcquireSRWLockExclusive(srw(lock_)); }
void Mutex::unlock() { ReleaseSRWLockExclusive(srw(lock_)); }
bool Mutex::try_lock() { return TryAcquireSRWLockExclusive(srw(lock_)) != 0; }

void CondVar::wait(std::unique_lock<Mutex>& lock) {
  // Releases the lock while asleep and holds it again on return. The final 0 says the lock is held
  // exclusively, the only mode Mutex takes. Wake-ups may be spurious, hence the loop in the
  // predicate overload.
  SleepConditionVariableSRW(reinterpret_cast<PCONDITION_VARIABLE>(&cv_), srw(lock.mutex()->lock_), INFINITE, 0);
}
void CondVar::notify_one() { WakeConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }
void CondVar::notify_all() { WakeAllConditionVariable(reinterpret_cast<PCONDITION_VARIABLE>(&cv_)); }

void wait_on_address(const volatile void* address, const void* old, size_t size) {
  // Accepts sizes of 1, 2, 4 or 8 bytes only.
  WaitOnAddress(const_cast<volatile void*>(address), const_cast<void*>(old), size, INFINITE);
}
void wake_address(const volatile void* address) { WakeByAddressAll(const_cast<void*>(address)); }

}  // namespace quillora

#endif
