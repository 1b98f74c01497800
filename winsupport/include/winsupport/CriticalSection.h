// A critical section that lives as long as its owner; Enter returns the hold.
#pragma once

#include <windows.h>

#include "winsupport/LockHold.h"

namespace qv {

class CriticalSection {
public:
    CriticalSection() noexcept { ::InitializeCriticalSection(&section_); }
    ~CriticalSection() { ::DeleteCriticalSection(&section_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    CriticalSectionHold Enter() noexcept { return qv::Enter(section_); }

private:
    CRITICAL_SECTION section_;
};

}  // namespace qv
