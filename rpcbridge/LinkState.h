// The server's count of open links and the in-use event that mirrors it.
#pragma once

#include <windows.h>

#include "winsupport/UniqueHandle.h"

namespace qvrpc {

// Creates an event: the system's CreateEventW, or a stand-in of the tests.
using EventFactory = HANDLE(WINAPI*)(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);

// What the monitor sees of the links at one moment.
struct LinkSnapshot {
    bool inUse;       // the in-use event is set
    bool everOpened;  // a link has been opened since the state was created
};

// Every change of the count and of the event happens inside one short exclusive section, and each
// section ends with the event set exactly when the count is above zero. The count never goes below
// zero: a close without a matching open (a link counted before a stop) must not make the next open
// look like the last close. Overlapping opens and closes
// are therefore serialised: whichever runs last leaves the event matching the final count, so the
// event is never reset while a link is open, nor left set once the count has returned to zero.
// The only exception is WakeForStop, which sets the event with a count of zero on purpose.
class CLinkState {
public:
    CLinkState() = default;
    CLinkState(const CLinkState&) = delete;
    CLinkState& operator=(const CLinkState&) = delete;

    // Creates the in-use event (manual reset, not set) with the given function. False when it fails.
    bool Create(EventFactory createEvent = &::CreateEventW);

    void Open();   // count + 1; event set
    void Close();  // count - 1 unless it is zero already; event reset when the count is zero

    // Stopping: the count goes to zero and the event is set, so a monitor waiting for a new link wakes.
    void WakeForStop();

    // Whether a link was ever opened: one that opened and closed before the monitor first looked
    // makes the server idle, not one still waiting for its first link.
    bool EverOpened() const;

    // The event's state and whether a link was ever opened, read inside one section. An open changes
    // both at once; read one after the other, an open in between looks opened but not in use, and the
    // run's first link would pass for a return from idle.
    LinkSnapshot Snapshot() const;

    LONG Count() const;
    bool InUse() const;  // the event's state
    HANDLE InUseEvent() const { return inUse_.Get(); }

private:
    mutable SRWLOCK lock_ = SRWLOCK_INIT;
    volatile LONG count_ = 0;
    volatile LONG everOpened_ = 0;
    qv::UniqueHandle inUse_;
};

}  // namespace qvrpc
