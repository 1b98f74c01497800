// A hold on a lock, returned by the call that acquires it and released when it goes out of scope (or
// earlier through Unlock). One traits type per lock kind says how a hold is let go.
#pragma once

#include <windows.h>

#include <utility>

namespace qv {

template <typename Traits>
class [[nodiscard]] LockHold {
public:
    using Lock = typename Traits::Lock;

    // Adopts a lock that the caller has just acquired.
    explicit LockHold(Lock& lock) noexcept : lock_(&lock) {}
    LockHold(LockHold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;
    LockHold& operator=(LockHold&&) = delete;
    ~LockHold() { Unlock(); }

    void Unlock() noexcept {
        if (Lock* lock = std::exchange(lock_, nullptr)) Traits::Release(*lock);
    }
    bool Held() const noexcept { return lock_ != nullptr; }

private:
    Lock* lock_;
};

struct SrwSharedTraits {
    using Lock = SRWLOCK;
    static void Release(SRWLOCK& lock) noexcept { ::ReleaseSRWLockShared(&lock); }
};
struct SrwExclusiveTraits {
    using Lock = SRWLOCK;
    static void Release(SRWLOCK& lock) noexcept { ::ReleaseSRWLockExclusive(&lock); }
};
struct CriticalSectionTraits {
    using Lock = CRITICAL_SECTION;
    static void Release(CRITICAL_SECTION& section) noexcept { ::LeaveCriticalSection(&section); }
};

using SrwSharedHold = LockHold<SrwSharedTraits>;
using SrwExclusiveHold = LockHold<SrwExclusiveTraits>;
using CriticalSectionHold = LockHold<CriticalSectionTraits>;

inline SrwSharedHold LockShared(SRWLOCK& lock) noexcept {
    ::AcquireSRWLockShared(&lock);
    return SrwSharedHold(lock);
}
inline SrwExclusiveHold LockExclusive(SRWLOCK& lock) noexcept {
    ::AcquireSRWLockExclusive(&lock);
    return SrwExclusiveHold(lock);
}
inline CriticalSectionHold Enter(CRITICAL_SECTION& section) noexcept {
    ::EnterCriticalSection(&section);
    return CriticalSectionHold(section);
}

}  // namespace qv
