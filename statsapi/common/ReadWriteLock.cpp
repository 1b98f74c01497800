#include "common/ReadWriteLock.h"

#include <algorithm>
#include <utility>

namespace Qorvel {

namespace {

constexpr size_t kInitialHolders = 8;

// Lets a waiter go on when an event cannot be created: it looks again a moment later instead.
void WaitOrPause(HANDLE event) noexcept {
    if (!event || ::WaitForSingleObject(event, INFINITE) == WAIT_FAILED) ::Sleep(1);
}

}  // namespace

CReadWriteLock::CReadWriteLock() noexcept {
    ::InitializeCriticalSection(&guard_);
    ::SetCriticalSectionSpinCount(&guard_, spinCount_);
}

CReadWriteLock::~CReadWriteLock() { ::DeleteCriticalSection(&guard_); }  // the events close themselves

CReadWriteLock::Holder* CReadWriteLock::FindHolder(DWORD thread) noexcept {
    auto it = std::lower_bound(holders_.begin(), holders_.end(), thread,
                               [](const Holder& h, DWORD t) { return h.thread < t; });
    return it != holders_.end() && it->thread == thread ? &*it : nullptr;
}

CReadWriteLock::Holder* CReadWriteLock::FindOrAddHolder(DWORD thread) noexcept {
    // The usual case, a lock nobody holds: the table's one entry goes at its end, without a search.
    if (holders_.empty() && holders_.capacity() != 0) {
        holders_.push_back(Holder{thread, 0, 0});
        return &holders_.back();
    }
    auto it = std::lower_bound(holders_.begin(), holders_.end(), thread,
                               [](const Holder& h, DWORD t) { return h.thread < t; });
    if (it != holders_.end() && it->thread == thread) return &*it;
    try {
        if (holders_.capacity() == 0) {
            holders_.reserve(kInitialHolders);
            it = holders_.begin();  // empty before, so the place is the start
        }
        return &*holders_.insert(it, Holder{thread, 0, 0});
    } catch (...) {
        return nullptr;
    }
}

CReadWriteLock::Holder* CReadWriteLock::EnterWithHolder(DWORD thread) noexcept {
    ::EnterCriticalSection(&guard_);
    for (;;) {
        if (Holder* holder = FindOrAddHolder(thread)) return holder;
        ::LeaveCriticalSection(&guard_);
        ::Sleep(1);
        ::EnterCriticalSection(&guard_);
    }
}

void CReadWriteLock::RemoveHolder(Holder* holder) noexcept {
    if (holder == &holders_.back()) {
        holders_.pop_back();
        return;
    }
    holders_.erase(holders_.begin() + (holder - holders_.data()));
}

// Called with the guard held. The event is set here rather than after leaving the guard: once the
// admission is counted, the admitted writer may run, finish and close the event at any moment.
void CReadWriteLock::AdmitOneWriter() noexcept {
    ++writerAdmissions_;
    if (writerEvent_) ::SetEvent(writerEvent_.Get());
}

void CReadWriteLock::WaitAsWriter() noexcept {
    for (;;) {
        if (writerAdmissions_ > 0) {
            --writerAdmissions_;
            ::LeaveCriticalSection(&guard_);
            return;
        }
        if (!writerEvent_) writerEvent_.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
        // Valid while we wait: the event is closed only when writers drops to 0, and we count in it.
        HANDLE event = writerEvent_.Get();
        ::LeaveCriticalSection(&guard_);
        WaitOrPause(event);
        ::EnterCriticalSection(&guard_);
    }
}

void CReadWriteLock::AcquireShared() noexcept {
    const DWORD self = ::GetCurrentThreadId();
    Holder* holder = EnterWithHolder(self);
    const uint32_t nested = holder->shared++;
    if (nested > 0 || holder->exclusive > 0) {
        ::LeaveCriticalSection(&guard_);
        return;
    }
    if (writers_ == 0) {
        ++readers_;
        ::LeaveCriticalSection(&guard_);
        return;
    }
    ++waitingReaders_;
    while (writers_ != 0) {
        if (!readerEvent_) readerEvent_.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Valid while we wait: only the last waiting reader closes it, and we count as waiting.
        HANDLE event = readerEvent_.Get();
        ::LeaveCriticalSection(&guard_);
        WaitOrPause(event);
        ::EnterCriticalSection(&guard_);
    }
    ++readers_;
    qv::UniqueHandle closing;
    if (--waitingReaders_ == 0) closing = std::move(readerEvent_);
    ::LeaveCriticalSection(&guard_);
}  // closing's handle is closed here, outside the guard

void CReadWriteLock::ReleaseShared() noexcept {
    const DWORD self = ::GetCurrentThreadId();
    ::EnterCriticalSection(&guard_);
    Holder* holder = FindHolder(self);
    if (!holder || holder->shared == 0) {  // no matching acquisition: nothing to undo
        ::LeaveCriticalSection(&guard_);
        return;
    }
    if (--holder->shared == 0 && holder->exclusive == 0) {
        RemoveHolder(holder);
        // While readers remain, every writer waits, so this admits one of them; counted on writers
        // rather than on the event so that a writer without an event is admitted too.
        if (--readers_ == 0 && writers_ > 0) AdmitOneWriter();
    }
    ::LeaveCriticalSection(&guard_);
}

void CReadWriteLock::AcquireExclusive() noexcept {
    const DWORD self = ::GetCurrentThreadId();
    Holder* holder = EnterWithHolder(self);
    if (holder->exclusive++ > 0) {
        ::LeaveCriticalSection(&guard_);
        return;
    }
    bool mustWait;
    if (holder->shared == 0) {
        mustWait = writers_ != 0 || readers_ != 0;
    } else {
        // Upgrade: this thread stops counting as a reader and waits for the others to leave.
        --readers_;
        mustWait = readers_ != 0;
    }
    if (writers_++ == 0 && readerEvent_) ::ResetEvent(readerEvent_.Get());
    if (!mustWait) {
        ::LeaveCriticalSection(&guard_);
        return;
    }
    WaitAsWriter();
}

void CReadWriteLock::ReleaseExclusive() noexcept {
    const DWORD self = ::GetCurrentThreadId();
    ::EnterCriticalSection(&guard_);
    Holder* holder = FindHolder(self);
    if (!holder || holder->exclusive == 0) {  // no matching acquisition: nothing to undo
        ::LeaveCriticalSection(&guard_);
        return;
    }
    if (--holder->exclusive > 0) {
        ::LeaveCriticalSection(&guard_);
        return;
    }
    if (holder->shared > 0) {
        // Downgrade: back to a plain reader. Other writers get in when the readers drain.
        ++readers_;
        if (--writers_ > 0) {
            ::LeaveCriticalSection(&guard_);
            return;
        }
    } else {
        RemoveHolder(holder);
        if (--writers_ > 0) {
            AdmitOneWriter();
            ::LeaveCriticalSection(&guard_);
            return;
        }
    }
    // No writer is left: every waiting reader proceeds, and the writer event goes.
    if (readerEvent_) ::SetEvent(readerEvent_.Get());
    writerAdmissions_ = 0;
    qv::UniqueHandle closing = std::move(writerEvent_);
    ::LeaveCriticalSection(&guard_);
}

CReadWriteLock::Snapshot CReadWriteLock::Inspect() noexcept {
    ::EnterCriticalSection(&guard_);
    Snapshot snapshot{writers_, readers_, waitingReaders_, holders_.size(), static_cast<bool>(writerEvent_),
                      static_cast<bool>(readerEvent_)};
    ::LeaveCriticalSection(&guard_);
    return snapshot;
}

}  // namespace Qorvel
