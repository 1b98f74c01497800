#pragma once

#include "sources/UserAssistEntry.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace Qorvel {

// Merges entries by exact path into a sequence kept in order of first appearance: for a path seen again the
// larger run count (signed) and the later run time (unsigned 64-bit) win. Counts are never added up.
class CUserAssistMerge {
public:
    explicit CUserAssistMerge(std::vector<UserAssistEntry>& entries);
    // The entry's place in the sequence, new or merged into.
    size_t Add(UserAssistEntry entry);
    // Merges the count and time of an entry for the path at a place that Add gave.
    void MergeAt(size_t place, int32_t runCount, FILETIME lastRun);

private:
    std::vector<UserAssistEntry>& entries_;
    std::unordered_map<std::wstring, size_t> index_;
};

}  // namespace Qorvel
