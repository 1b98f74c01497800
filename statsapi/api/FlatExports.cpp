/*
 * Implements the flat C exports. Each export checks its arguments, forwards to the manager
 * registry or the prefetch reader, and turns the outcome into a Win32 error code. Exceptions from
 * the engine become ERROR_INVALID_DATA. A manager handle is the registry's handle value cast to
 * and from the opaque HQVPSMANAGER pointer type. A statistics query holds its own shared_ptr to
 * the manager for the whole call.
 */
#include "api/FlatExports.h"

#include "api/HostAdmission.h"
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "sources/PrefetchReader.h"

namespace {
// Reverses the cast in QVPSCreateProgramStatisticsManager: the registry handle is the pointer's
// integer value.
Qorvel::ManagerHandle HandleValue(HQVPSMANAGER manager) {
    return Qorvel::CManagerRegistry::FromPointerValue(reinterpret_cast<uintptr_t>(manager));
}
}  // namespace

extern "C" DWORD WINAPI QVPSGetPrefetchDate(FILETIME* date) {
    if (!date) return ERROR_INVALID_DATA;
    try {
        *date = Qorvel::TimeToFileTime(Qorvel::ComputePrefetchDate());
        return ERROR_SUCCESS;
    } catch (...) {
        return ERROR_INVALID_DATA;
    }
}

extern "C" DWORD WINAPI QVPSGetProgramGUIStatistics(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD) {
    return ERROR_INVALID_FUNCTION;
}

extern "C" DWORD WINAPI QVPSCreateProgramStatisticsManager(DWORD version, DWORD createFlags, HQVPSMANAGER* manager) {
    if (version != 1 || !manager) return ERROR_INVALID_DATA;
    if (!Qorvel::IsHostAdmitted()) return ERROR_INVALID_DATA;
    // The handle is stored before it is checked, so on ERROR_OUTOFMEMORY the caller receives the
    // kNoManager value.
    const Qorvel::ManagerHandle handle = Qorvel::RegisterManager(createFlags);
    *manager = reinterpret_cast<HQVPSMANAGER>(static_cast<uintptr_t>(handle));
    return handle == Qorvel::kNoManager ? ERROR_OUTOFMEMORY : ERROR_SUCCESS;
}

extern "C" DWORD WINAPI QVPSCloseProgramStatisticsManager(HQVPSMANAGER manager) {
    return Qorvel::CloseManager(HandleValue(manager)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

extern "C" DWORD WINAPI QVPSGetProgramStatistics(HQVPSMANAGER manager, DWORD queryFlags, const wchar_t* productId, DWORD,
                                                 DWORD, DWORD, DWORD, ProgramStatisticsRecord* record) {
    // The record is checked before the handle is looked up, so a bad cbSize gives
    // ERROR_INVALID_DATA even for an unknown handle.
    if (!record || !productId || record->cbSize != Qorvel::kProgramStatisticsRecordSize) return ERROR_INVALID_DATA;
    std::shared_ptr<Qorvel::CProgramStatisticsManager> statistics = Qorvel::FindManager(HandleValue(manager));
    if (!statistics) return ERROR_INVALID_HANDLE;
    try {
        return statistics->GetStatistics(queryFlags, productId, record) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
    } catch (...) {
        return ERROR_INVALID_DATA;
    }
}
