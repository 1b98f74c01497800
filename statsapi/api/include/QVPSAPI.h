/* QVPSAPI: program usage statistics for the suite's programs, through flat exports.
 * The library's own code builds against this header, so what it declares is what the DLL exports.
 * Self-contained: C or C++, 32-bit or 64-bit; the COM interfaces are in QVPSAPICom.h. */
#ifndef QVPSAPI_H_INCLUDED
#define QVPSAPI_H_INCLUDED
#pragma once

#include <windows.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A manager handle: opaque, issued by QVPSCreateProgramStatisticsManager or the statistics class's
 * GetStatisticsHandle, valid until QVPSCloseProgramStatisticsManager. */
DECLARE_HANDLE(HQVPSMANAGER);

/* The only manager interface version. */
#define QVPS_MANAGER_VERSION 1

/* createFlags of QVPSCreateProgramStatisticsManager: ask the statistics service to analyse (waiting up to
 * 30 seconds) before the database is first read. */
#define QVPS_CREATE_ANALYZE_BEFORE_LOAD 0x1u

/* queryFlags of QVPSGetProgramStatistics; 0 lets the manager choose. */
#define QVPS_QUERY_AUTOMATIC 0x0u
#define QVPS_QUERY_DATABASE 0x1u
#define QVPS_QUERY_USERASSIST 0x4u

/* Result codes: the Win32 error codes the flat functions return. */
#define QVPS_OK 0L                     /* ERROR_SUCCESS */
#define QVPS_E_NOT_AVAILABLE 1L        /* ERROR_INVALID_FUNCTION: QVPSGetProgramGUIStatistics, always */
#define QVPS_E_INVALID_HANDLE 6L       /* ERROR_INVALID_HANDLE: not a live manager handle */
#define QVPS_E_INVALID_DATA 13L        /* ERROR_INVALID_DATA: bad argument or version, refused host, no answer */
#define QVPS_E_OUT_OF_MEMORY 14L       /* ERROR_OUTOFMEMORY: the manager could not be created */

/* The per-product answer. The caller sets cbSize to QVPS_RECORD_SIZE before the call. */
#define QVPS_RECORD_SIZE 20u

#pragma pack(push, 4)
typedef struct ProgramStatisticsRecord {
    UINT32 cbSize;       /* 20 */
    INT32 StartCounter;  /* starts of the product */
    FILETIME LastUsed;   /* latest use as local wall-clock time; 0 when none is known */
    INT32 RunningTime;   /* in the unit the statistics service stores; 0 when the source has none */
} ProgramStatisticsRecord;
#pragma pack(pop)

#if defined(__cplusplus)
#define QVPS_STATIC_ASSERT(condition, text) static_assert(condition, text)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define QVPS_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#else
#define QVPS_STATIC_ASSERT_JOIN2(a, b) a##b
#define QVPS_STATIC_ASSERT_JOIN(a, b) QVPS_STATIC_ASSERT_JOIN2(a, b)
#define QVPS_STATIC_ASSERT(condition, text) \
    typedef char QVPS_STATIC_ASSERT_JOIN(qvps_static_assert_, __LINE__)[(condition) ? 1 : -1]
#endif
QVPS_STATIC_ASSERT(sizeof(ProgramStatisticsRecord) == 20, "the record is 20 bytes");
QVPS_STATIC_ASSERT(offsetof(ProgramStatisticsRecord, cbSize) == 0, "record layout");
QVPS_STATIC_ASSERT(offsetof(ProgramStatisticsRecord, StartCounter) == 4, "record layout");
QVPS_STATIC_ASSERT(offsetof(ProgramStatisticsRecord, LastUsed) == 8, "record layout");
QVPS_STATIC_ASSERT(offsetof(ProgramStatisticsRecord, RunningTime) == 16, "record layout");

/* The Prefetch date of the machine as a local wall-clock FILETIME. Returns 0, or 13 for a null date. */
DWORD WINAPI QVPSGetPrefetchDate(FILETIME* date);

/* Kept for callers built against the eight-argument signature; always returns 1. */
DWORD WINAPI QVPSGetProgramGUIStatistics(DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD);

/* version must be QVPS_MANAGER_VERSION. Returns 0, 13 (bad arguments or a host that is not admitted;
 * nothing stored) or 14 (a null handle stored). */
DWORD WINAPI QVPSCreateProgramStatisticsManager(DWORD version, DWORD createFlags, HQVPSMANAGER* manager);

/* Returns 0, or 6 for a handle that is not (or no longer) open. */
DWORD WINAPI QVPSCloseProgramStatisticsManager(HQVPSMANAGER manager);

/* The four middle values are ignored. Returns 0, 6 (unknown handle) or 13 (null record or identifier,
 * cbSize not 20, or no answer); the record is untouched unless 0 is returned. */
DWORD WINAPI QVPSGetProgramStatistics(HQVPSMANAGER manager, DWORD queryFlags, const WCHAR* productId, DWORD, DWORD,
                                      DWORD, DWORD, ProgramStatisticsRecord* record);

#ifdef __cplusplus
}
#endif

#endif /* QVPSAPI_H_INCLUDED */
