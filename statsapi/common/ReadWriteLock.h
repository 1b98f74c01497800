// Re-entrant reader/writer lock with upgrade and downgrade; writers take precedence over new readers.
// Its events exist only while somebody waits.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/UniqueHandle.h"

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

// Scoped holds.
class SharedLockHold {
public:
    explicit SharedLockHold(CReadWriteLock& lock) : lock_(lock) { lock_.AcquireShared(); }
    ~SharedLockHold() { lock_.ReleaseShared(); }
    SharedLockHold(const SharedLockHold&) = delete;
    SharedLockHold& operator=(const SharedLockHold&) = delete;

private:
    CReadWriteLock& lock_;
};

class ExclusiveLockHold {
public:
    explicit ExclusiveLockHold(CReadWriteLock& lock) : lock_(lock) { lock_.AcquireExclusive(); }
    ~ExclusiveLockHold() { lock_.ReleaseExclusive(); }
    ExclusiveLockHold(const ExclusiveLockHold&) = delete;
    ExclusiveLockHold& operator=(const ExclusiveLockHold&) = delete;

private:
    CReadWriteLock& lock_;
};
