#include <gtest/gtest.h>

#include <windows.h>

#include <stdexcept>
#include <thread>
#include <utility>

#include "winsupport/CriticalSection.h"
#include "winsupport/LockHold.h"

namespace qvtest {
namespace {

bool SrwFreeForWriter(SRWLOCK& lock) {
    if (!::TryAcquireSRWLockExclusive(&lock)) return false;
    ::ReleaseSRWLockExclusive(&lock);
    return true;
}

bool SrwFreeForReader(SRWLOCK& lock) {
    if (!::TryAcquireSRWLockShared(&lock)) return false;
    ::ReleaseSRWLockShared(&lock);
    return true;
}

// A critical section is re-entrant for its owner: whether it is held is asked from another thread.
bool SectionFreeElsewhere(CRITICAL_SECTION& section) {
    bool entered = false;
    std::thread probe([&] {
        entered = ::TryEnterCriticalSection(&section) != FALSE;
        if (entered) ::LeaveCriticalSection(&section);
    });
    probe.join();
    return entered;
}

TEST(LockHoldTest, SlimHoldsBlockWhatTheirModeExcludesAndReleaseOnEveryPath) {
    SRWLOCK lock = SRWLOCK_INIT;
    {
        auto hold = qv::LockShared(lock);
        EXPECT_FALSE(SrwFreeForWriter(lock));
        EXPECT_TRUE(SrwFreeForReader(lock));
    }
    EXPECT_TRUE(SrwFreeForWriter(lock));
    {
        auto hold = qv::LockExclusive(lock);
        EXPECT_FALSE(SrwFreeForReader(lock));
    }
    EXPECT_TRUE(SrwFreeForWriter(lock));
    try {
        auto hold = qv::LockExclusive(lock);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(SrwFreeForWriter(lock));
}

TEST(LockHoldTest, EarlyUnlockAndMovedHoldsReleaseExactlyOnce) {
    SRWLOCK lock = SRWLOCK_INIT;
    {
        auto hold = qv::LockExclusive(lock);
        hold.Unlock();
        EXPECT_FALSE(hold.Held());
        EXPECT_TRUE(SrwFreeForWriter(lock));
        // Taken again by someone else: the spent hold must not release it at scope end.
        ::AcquireSRWLockShared(&lock);
    }
    EXPECT_FALSE(SrwFreeForWriter(lock));
    ::ReleaseSRWLockShared(&lock);

    {
        auto first = qv::LockExclusive(lock);
        {
            qv::SrwExclusiveHold second(std::move(first));
            EXPECT_FALSE(first.Held());
            EXPECT_FALSE(SrwFreeForReader(lock));
        }
        EXPECT_TRUE(SrwFreeForWriter(lock));
        ::AcquireSRWLockShared(&lock);
    }
    EXPECT_FALSE(SrwFreeForWriter(lock));  // the moved-from hold left the other reader alone
    ::ReleaseSRWLockShared(&lock);
}

TEST(LockHoldTest, CriticalSectionHoldsLeaveOnEveryPath) {
    qv::CriticalSection owned;
    CRITICAL_SECTION raw;
    ::InitializeCriticalSection(&raw);
    {
        auto hold = qv::Enter(raw);
        EXPECT_FALSE(SectionFreeElsewhere(raw));
        auto again = qv::Enter(raw);  // re-entered by its owner
    }
    EXPECT_TRUE(SectionFreeElsewhere(raw));
    try {
        auto hold = qv::Enter(raw);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(SectionFreeElsewhere(raw));
    ::DeleteCriticalSection(&raw);

    // The owning section: held twice by its owner, then free for another thread (which would block
    // for good if a hold had not been let go).
    {
        auto hold = owned.Enter();
        auto again = owned.Enter();
    }
    bool entered = false;
    std::thread other([&] {
        auto hold = owned.Enter();
        entered = true;
    });
    other.join();
    EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace qvtest
