// The four commands of qvps; each returns the exit status or throws a CommandError.
#pragma once

#include "Options.h"
#include "StatsClient.h"

namespace qvps {

int RunPrograms(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunIdle(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunUsage(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);
int RunSystem(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics);

}  // namespace qvps
