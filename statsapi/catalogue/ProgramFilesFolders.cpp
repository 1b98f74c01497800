/*
 * Builds the Program Files folder list by walking a fixed table of folder kinds in order. A 32-bit
 * process on 64-bit Windows asks the environment for the native folders, and every other case asks
 * the shell. The lookups are passed in, so tests can state other platforms.
 */
#include "catalogue/ProgramFilesFolders.h"

#include "catalogue/FolderText.h"
#include "common/EnvironmentValue.h"

#include <windows.h>
#include <shlobj.h>

namespace Qorvel {

namespace {

struct FolderKind {
    int csidl;
    const wchar_t* nativeVariable;  // names the native folder to a 32-bit process on 64-bit Windows
};

constexpr FolderKind kFolderKinds[] = {
    {CSIDL_PROGRAM_FILES, L"ProgramW6432"},
    {CSIDL_PROGRAM_FILESX86, nullptr},
    {CSIDL_PROGRAM_FILES_COMMON, L"CommonProgramW6432"},
    {CSIDL_PROGRAM_FILES_COMMONX86, nullptr},
};

}  // namespace

FolderLookups SystemFolderLookups() { return FolderLookups{ShellFolder, EnvironmentValue}; }

std::vector<std::wstring> ProgramFilesFolders(const ProcessPlatform& platform, const FolderLookups& lookups,
                                              bool withCommonFiles) {
    std::vector<std::wstring> folders;
    // The first two kinds are the Program Files folders and the last two the Common Files folders,
    // so the count cuts the table at the right place.
    const size_t count = withCommonFiles ? 4 : 2;
    for (size_t i = 0; i < count; ++i) {
        const FolderKind& kind = kFolderKinds[i];
        std::wstring folder;
        // An empty environment value counts as no answer, so the shell is asked instead; a missing
        // lookup on either side just skips that source.
        const bool native = platform.wow64Process && kind.nativeVariable && lookups.environment &&
                            lookups.environment(kind.nativeVariable, folder) && !folder.empty();
        if (native || (lookups.shellFolder && lookups.shellFolder(kind.csidl, folder))) folders.push_back(folder);
    }
    return folders;
}

}  // namespace Qorvel
