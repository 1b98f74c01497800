// The four commands of qvps; each returns the exit status or throws a CommandError.
#pragma once

#include "Options.h"
#include "StatsClient.h"

namespace qvps {

int RunPrograms(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunIdle(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunUsage(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunSystem(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);

// Counts of a start-count history text ("3,0,12"); false when it is not such a text.
bool ParseHistory(const std::wstring& text, std::vector<long long>& counts);

}  // namespace qvps
