// Re-entrant reader/writer lock with upgrade and downgrade; writers take precedence over new readers.
// Its events exist only while somebody waits.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "winsupport/LockHold.h"
#include "winsupport/UniqueHandle.h"

namespace Qorvel {

class CReadWriteLock;

// How the holds that LockShared and LockExclusive return let go.
struct ReadWriteSharedTraits {
    using Lock = CReadWriteLock;
    static void Release(CReadWriteLock& lock) noexcept;
};
struct ReadWriteExclusiveTraits {
    using Lock = CReadWriteLock;
    static void Release(CReadWriteLock& lock) noexcept;
};

class CReadWriteLock {
public:
    CReadWriteLock() noexcept;
    ~CReadWriteLock();
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    void AcquireShared() noexcept;
    void ReleaseShared() noexcept;
    void AcquireExclusive() noexcept;
    void ReleaseExclusive() noexcept;

    // Scoped holds, released when the returned object goes.
    qv::LockHold<ReadWriteSharedTraits> LockShared() noexcept {
        AcquireShared();
        return qv::LockHold<ReadWriteSharedTraits>(*this);
    }
    qv::LockHold<ReadWriteExclusiveTraits> LockExclusive() noexcept {
        AcquireExclusive();
        return qv::LockHold<ReadWriteExclusiveTraits>(*this);
    }

    // For tests: the bookkeeping as it stands.
    struct Snapshot {
        int32_t writers;
        int32_t readers;
        int32_t waitingReaders;
        size_t holders;
        bool writerEvent;
        bool readerEvent;
    };
    Snapshot Inspect() noexcept;

private:
    // One entry per thread that holds the lock in any mode, kept sorted by thread id. A flat table keeps
    // its capacity when entries go, so an uncontended acquire allocates nothing once warm.
    struct Holder {
        DWORD thread;
        uint32_t shared;
        uint32_t exclusive;
    };

    Holder* FindHolder(DWORD thread) noexcept;
    Holder* FindOrAddHolder(DWORD thread) noexcept;  // null only when the table cannot grow
    Holder* EnterWithHolder(DWORD thread) noexcept;  // enters the guard; waits for memory if need be
    void RemoveHolder(Holder* holder) noexcept;
    void AdmitOneWriter() noexcept;
    void WaitAsWriter() noexcept;  // entered with the guard held, returns with it left

    CRITICAL_SECTION guard_;
    uint32_t spinCount_ = 400;
    qv::UniqueHandle writerEvent_;
    qv::UniqueHandle readerEvent_;
    int32_t writers_ = 0;
    int32_t readers_ = 0;
    int32_t waitingReaders_ = 0;
    // Admissions handed to waiting writers and not yet taken: the event only wakes them, so neither an
    // early signal nor a failed event creation can lose or double an admission.
    int32_t writerAdmissions_ = 0;
    std::vector<Holder> holders_;
};

inline void ReadWriteSharedTraits::Release(CReadWriteLock& lock) noexcept { lock.ReleaseShared(); }
inline void ReadWriteExclusiveTraits::Release(CReadWriteLock& lock) noexcept { lock.ReleaseExclusive(); }

}  // namespace Qorvel
