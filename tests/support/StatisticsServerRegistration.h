// QVPSAPI.dll beside the running program registered as the statistics class (and its proxy/stub) for
// the object's lifetime, with the installer's own registration code: users link qvpsreg_lib.
#pragma once

#include <windows.h>

#include "Registration.h"
#include "support/ProcessRunner.h"

namespace qvtest {

class StatisticsServerRegistration {
public:
    StatisticsServerRegistration() : result_(qvpsreg::RegisterStatisticsServer(ProgramFolder() + L"QVPSAPI.dll")) {}
    ~StatisticsServerRegistration() { qvpsreg::UnregisterStatisticsServer(); }
    StatisticsServerRegistration(const StatisticsServerRegistration&) = delete;
    StatisticsServerRegistration& operator=(const StatisticsServerRegistration&) = delete;

    // 0 or the Win32 error of the first registry write that failed.
    LONG Result() const { return result_; }

private:
    LONG result_;
};

}  // namespace qvtest
