// Re-entrant reader/writer lock with upgrade and downgrade; writers take precedence over new readers.
// Its events exist only while somebody waits.
#pragma once

#include <windows.h>
#include <cstdint>
#include <map>

class CReadWriteLock {
public:
    CReadWriteLock();
    ~CReadWriteLock();
    CReadWriteLock(const CReadWriteLock&) = delete;
    CReadWriteLock& operator=(const CReadWriteLock&) = delete;

    void AcquireShared();
    void ReleaseShared();
    void AcquireExclusive();
    void ReleaseExclusive();

    // For tests: the bookkeeping as it stands.
    struct Snapshot {
        int32_t writers;
        int32_t readers;
        int32_t waitingReaders;
        size_t holders;
        bool writerEvent;
        bool readerEvent;
    };
    Snapshot Inspect();

private:
    struct Nesting {
        uint32_t shared = 0;
        uint32_t exclusive = 0;
    };

    CRITICAL_SECTION guard_;
    uint32_t spinCount_ = 400;
    HANDLE writerEvent_ = nullptr;
    HANDLE readerEvent_ = nullptr;
    int32_t writers_ = 0;
    int32_t readers_ = 0;
    int32_t waitingReaders_ = 0;
    std::map<DWORD, Nesting> holders_;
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
