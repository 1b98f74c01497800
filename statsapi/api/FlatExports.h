// The flat exports of QVPSAPI. Every function returns a Win32 error code and lets no exception out.
#pragma once

#include <windows.h>

extern "C" {

DWORD WINAPI QVPSGetPrefetchDate(FILETIME* date);

// Kept for callers built against the eight-argument signature; the arguments are ignored.
DWORD WINAPI QVPSGetProgramGUIStatistics(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);

}
