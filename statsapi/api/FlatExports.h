// The flat exports of QVPSAPI, declared in the public header. Every function returns a Win32 error code
// and lets no exception out.
#pragma once

#include "include/QVPSAPI.h"

#include "engine/ProgramStatisticsRecord.h"
