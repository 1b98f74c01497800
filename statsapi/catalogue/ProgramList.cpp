#include "catalogue/ProgramList.h"

#include "catalogue/FolderText.h"
#include "catalogue/ProgramFilesFolders.h"

namespace Qorvel {

// Both are kept even when equal (a 32-bit system gives the same folder twice).
ProgramList::ProgramList()
    : ProgramList(Qorvel::ProgramFilesFolders(CurrentProcessPlatform(), SystemFolderLookups(), false)) {}

ProgramList::ProgramList(const std::vector<std::wstring>& programFilesFolders) {
    for (const auto& folder : programFilesFolders) programFilesFolders_.push_back(NormalizeFolder(folder));
}

bool ProgramList::IsProgramFilesRoot(const std::wstring& folder) const {
    if (folder.empty()) return false;
    const std::wstring text = NormalizeFolder(folder);
    for (const auto& root : programFilesFolders_)
        if (text == root) return true;
    return false;
}

}  // namespace Qorvel
