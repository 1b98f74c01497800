// The per-product answer of the flat API and the value type of the manager's maps.
#pragma once

#include <windows.h>
#include <cstddef>
#include <cstdint>

#pragma pack(push, 4)
struct ProgramStatisticsRecord {
    uint32_t cbSize;        // 20 from the caller and in the answer; 0 inside the maps
    int32_t StartCounter;   // starts of the product
    FILETIME LastUsed;      // latest use; 0 when none is known
    int32_t RunningTime;    // in the unit the service stores; 0 when the source has none
};
#pragma pack(pop)

static_assert(sizeof(ProgramStatisticsRecord) == 20, "the record is part of the flat API");
static_assert(offsetof(ProgramStatisticsRecord, cbSize) == 0, "record layout");
static_assert(offsetof(ProgramStatisticsRecord, StartCounter) == 4, "record layout");
static_assert(offsetof(ProgramStatisticsRecord, LastUsed) == 8, "record layout");
static_assert(offsetof(ProgramStatisticsRecord, RunningTime) == 16, "record layout");

constexpr uint32_t kProgramStatisticsRecordSize = 20;

inline uint64_t FileTimeBits(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FileTimeFromBits(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}
