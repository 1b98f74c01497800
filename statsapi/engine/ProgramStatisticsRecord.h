// The per-product answer of the flat API and the value type of the manager's maps.
#pragma once

#include <windows.h>
#include <cstdint>

// The record is part of the public flat API: one definition, in the public header.
#include "../api/include/QVPSAPI.h"

namespace Qorvel {

// cbSize is 20 from the caller and in the answer, 0 inside the maps.
constexpr uint32_t kProgramStatisticsRecordSize = QVPS_RECORD_SIZE;

inline uint64_t FileTimeBits(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FileTimeFromBits(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

}  // namespace Qorvel
