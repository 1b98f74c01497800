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
    void Add(UserAssistEntry entry);

private:
    std::vector<UserAssistEntry>& entries_;
    std::unordered_map<std::wstring, size_t> index_;
};

}  // namespace Qorvel
