// The per-product answer of the flat API and the value type of the manager's maps.
#pragma once

#include <windows.h>
#include <cstdint>

// The record is part of the public flat API: one definition, in the public header.
#include "../api/include/QVPSAPI.h"

namespace Qorvel {

// cbSize is 20 from the caller and in the answer, 0 inside the maps.
constexpr uint32_t kProgramStatisticsRecordSize = QVPS_RECORD_SIZE;

}  // namespace Qorvel
