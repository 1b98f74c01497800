// The statistics of each product by its upper-case identifier, and a hashed index over them for the
// lookups of later queries: a sorted map compares identifiers level by level, each level a pointer away.
#pragma once

#include "engine/ProgramStatisticsRecord.h"

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>

namespace Qorvel {

// Ordered as before; the transparent comparison lets a lookup use a view of the caller's text.
using ProgramStatisticsMap = std::map<std::wstring, ProgramStatisticsRecord, std::less<>>;

// Views of one map's keys and its records, which stay where they are for as long as the map holds them
// (a swap of two maps included). Built again after every change to the map.
class CProgramStatisticsIndex {
public:
    // Out of memory is thrown and leaves the index empty.
    void Build(const ProgramStatisticsMap& map);
    const ProgramStatisticsRecord* Find(std::wstring_view upperId) const noexcept;

private:
    std::unordered_map<std::wstring_view, const ProgramStatisticsRecord*> entries_;
};

}  // namespace Qorvel
