// The flat exports of QVPSAPI. Every function returns a Win32 error code and lets no exception out.
#pragma once

#include <windows.h>

#include "engine/ProgramStatisticsRecord.h"

// A manager handle: an opaque, registry-issued value that fits in 32 bits in both builds.
DECLARE_HANDLE(HQVPSMANAGER);

extern "C" {

DWORD WINAPI QVPSGetPrefetchDate(FILETIME* date);

// Kept for callers built against the eight-argument signature; the arguments are ignored.
DWORD WINAPI QVPSGetProgramGUIStatistics(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);

// version must be 1; bit 0 of createFlags asks the service to analyse before the database is read.
DWORD WINAPI QVPSCreateProgramStatisticsManager(DWORD version, DWORD createFlags, HQVPSMANAGER* manager);
DWORD WINAPI QVPSCloseProgramStatisticsManager(HQVPSMANAGER manager);
// queryFlags: 1 = database, 4 = UserAssist, 0 = the manager chooses. The four middle values are ignored.
DWORD WINAPI QVPSGetProgramStatistics(HQVPSMANAGER manager, DWORD queryFlags, const wchar_t* productId, DWORD, DWORD,
                                      DWORD, DWORD, ProgramStatisticsRecord* record);

}
