/*
 * Keeps the link count and the in-use event in step by making each change under an exclusive SRW
 * section. Snapshot reads the event and the ever-opened flag together under the shared lock.
 */
#include "LinkState.h"

#include "winsupport/LockHold.h"

namespace qvrpc {

bool CLinkState::Create(EventFactory createEvent) {
    inUse_.Reset(createEvent(nullptr, TRUE, FALSE, nullptr));
    return inUse_.Valid();
}

void CLinkState::Open() {
    auto hold = qv::LockExclusive(lock_);
    ::InterlockedIncrement(&count_);
    ::InterlockedExchange(&everOpened_, 1);
    ::SetEvent(inUse_.Get());
}

void CLinkState::Close() {
    auto hold = qv::LockExclusive(lock_);
    // The count changes only inside the section, so reading it first is safe.
    if (count_ > 0) ::InterlockedDecrement(&count_);
    if (count_ == 0) ::ResetEvent(inUse_.Get());
}

void CLinkState::WakeForStop() {
    auto hold = qv::LockExclusive(lock_);
    ::InterlockedExchange(&count_, 0);
    ::SetEvent(inUse_.Get());
}

bool CLinkState::EverOpened() const {
    // A compare-exchange of 0 with 0 reads the flag atomically without changing it.
    return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&everOpened_), 0, 0) != 0;
}

LinkSnapshot CLinkState::Snapshot() const {
    auto hold = qv::LockShared(lock_);
    return LinkSnapshot{::WaitForSingleObject(inUse_.Get(), 0) == WAIT_OBJECT_0, everOpened_ != 0};
}

LONG CLinkState::Count() const { return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&count_), 0, 0); }

// A zero timeout only tests the event; read without the lock, it may trail a concurrent Open or
// Close.
bool CLinkState::InUse() const { return ::WaitForSingleObject(inUse_.Get(), 0) == WAIT_OBJECT_0; }

}  // namespace qvrpc
