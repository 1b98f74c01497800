// The Program Files folders that install locations and executable folders are checked against.
#pragma once

#include "common/ProcessPlatform.h"

#include <functional>
#include <string>
#include <vector>

namespace Qorvel {

// Where the folder answers come from: the shell's folder by CSIDL and the process's environment.
struct FolderLookups {
    std::function<bool(int csidl, std::wstring& out)> shellFolder;
    std::function<bool(const wchar_t* name, std::wstring& out)> environment;  // false when unset or empty
};

// SHGetFolderPathW and GetEnvironmentVariableW.
FolderLookups SystemFolderLookups();

// In this order, each only when found: Program Files, 32-bit Program Files and, with common files,
// Common Files and 32-bit Common Files, as the lookups give them (case and backslashes kept).
// A 32-bit process on 64-bit Windows gets the 32-bit folders from the shell for the native requests too,
// and the native folders cannot be asked of the shell there: they come from ProgramW6432 and
// CommonProgramW6432, so that such a process knows the same folders as a 64-bit one. Elsewhere the
// shell answers (a 32-bit Windows has one Program Files folder and names it twice).
std::vector<std::wstring> ProgramFilesFolders(const ProcessPlatform& platform, const FolderLookups& lookups,
                                              bool withCommonFiles);

}  // namespace Qorvel
