#include "api/FlatExports.h"

#include "sources/PrefetchReader.h"

extern "C" DWORD WINAPI QVPSGetPrefetchDate(FILETIME* date) {
    if (!date) return ERROR_INVALID_DATA;
    try {
        *date = TimeToFileTime(ComputePrefetchDate());
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_INVALID_DATA;
    }
}

extern "C" DWORD WINAPI QVPSGetProgramGUIStatistics(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
    return ERROR_INVALID_FUNCTION;
}
