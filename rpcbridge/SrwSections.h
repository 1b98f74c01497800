// Scoped holds of a slim reader/writer lock.
#pragma once

#include <windows.h>

namespace qvrpc {

// Holds the lock in shared mode for its lifetime; several can coexist, and copying is deleted so
// each acquire has exactly one release.
class SharedSection {
public:
    explicit SharedSection(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockShared(&lock_); }
    ~SharedSection() { ::ReleaseSRWLockShared(&lock_); }
    SharedSection(const SharedSection&) = delete;
    SharedSection& operator=(const SharedSection&) = delete;

private:
    SRWLOCK& lock_;
};

// Holds the lock exclusively for its lifetime; SRW locks are not recursive, so taking one twice on
// a thread deadlocks.
class ExclusiveSection {
public:
    explicit ExclusiveSection(SRWLOCK& lock) : lock_(lock) { ::AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveSection() { ::ReleaseSRWLockExclusive(&lock_); }
    ExclusiveSection(const ExclusiveSection&) = delete;
    ExclusiveSection& operator=(const ExclusiveSection&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace qvrpc
