// The catalogue being built, with the Program Files folders that install locations are checked against.
#pragma once

#include "catalogue/ProgramEntry.h"

#include <string>
#include <vector>

namespace Qorvel {

class ProgramList {
public:
    // The Program Files folder and the 32-bit Program Files folder of this Windows (ProgramFilesFolders).
    ProgramList();
    // Uses the given folders instead (any case, with or without a trailing backslash).
    explicit ProgramList(const std::vector<std::wstring>& programFilesFolders);

    // True when the folder is one of the Program Files folders itself (case and trailing backslash ignored).
    bool IsProgramFilesRoot(const std::wstring& folder) const;

    const std::vector<std::wstring>& ProgramFilesFolders() const { return programFilesFolders_; }

    std::vector<ProgramEntry> entries;

private:
    std::vector<std::wstring> programFilesFolders_;  // lower-case, each ending in a backslash
};

}  // namespace Qorvel
