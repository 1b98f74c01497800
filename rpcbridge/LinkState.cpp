#include "LinkState.h"

#include "SrwSections.h"

namespace qvrpc {

bool LinkState::Create() {
    inUse_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    return inUse_.Valid();
}

void LinkState::Open() {
    ExclusiveSection section(lock_);
    if (::InterlockedIncrement(&count_) > 0) ::SetEvent(inUse_.Get());
    else ::ResetEvent(inUse_.Get());
}

void LinkState::Close() {
    ExclusiveSection section(lock_);
    if (::InterlockedDecrement(&count_) <= 0) ::ResetEvent(inUse_.Get());
}

void LinkState::WakeForStop() {
    ExclusiveSection section(lock_);
    ::InterlockedExchange(&count_, 0);
    ::SetEvent(inUse_.Get());
}

LONG LinkState::Count() const { return ::InterlockedCompareExchange(const_cast<volatile LONG*>(&count_), 0, 0); }

bool LinkState::InUse() const { return ::WaitForSingleObject(inUse_.Get(), 0) == WAIT_OBJECT_0; }

}  // namespace qvrpc
