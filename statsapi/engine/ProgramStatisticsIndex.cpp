/*
 * Builds a hashed lookup from views of a statistics map's identifiers to its records; the entries
 * point into that map.
 */
#include "engine/ProgramStatisticsIndex.h"

namespace Qorvel {

void CProgramStatisticsIndex::Build(const ProgramStatisticsMap& map) {
    entries_.clear();
    try {
        entries_.reserve(map.size());
        for (const auto& item : map) entries_.emplace(std::wstring_view(item.first), &item.second);
    } catch (...) {
        // Clearing before rethrowing means a failed build never leaves a partial index.
        entries_.clear();
        throw;
    }
}

const ProgramStatisticsRecord* CProgramStatisticsIndex::Find(std::wstring_view upperId) const noexcept {
    auto it = entries_.find(upperId);
    return it == entries_.end() ? nullptr : it->second;
}

}  // namespace Qorvel
