#pragma once

#include "common/ProcessPlatform.h"
#include "sources/LocalPathGate.h"

#include <windows.h>
#include <shobjidl.h>
#include <string>

namespace Qorvel {

// The shell's SHGetKnownFolderPath, looked up at run time (absent before Vista).
using KnownFolderPathFn = HRESULT(WINAPI*)(REFGUID folderId, DWORD flags, HANDLE token, PWSTR* path);

// Where a leading known-folder GUID is looked up. The shell refuses the native Program Files folders
// (FOLDERID_ProgramFilesX64, FOLDERID_ProgramFilesCommonX64) to a 32-bit process on 64-bit Windows, while
// the 64-bit Explorer names every 64-bit program under them: such a process takes them from the
// environment's ProgramW6432 and CommonProgramW6432 when the shell fails. Both stay empty elsewhere.
struct KnownFolderSource {
    KnownFolderPathFn shell = nullptr;
    std::wstring nativeProgramFiles;
    std::wstring nativeCommonProgramFiles;
};

// The source of this process: the shell's entry as given, the native folders only in a WoW64 process.
KnownFolderSource MakeKnownFolderSource(KnownFolderPathFn shell, const ProcessPlatform& platform);

// Turns a program path as UserAssist records it into a plain file path, in place: environment variables,
// lower-casing, the "%csidlN%" folder placeholder, a leading known-folder GUID, then a shell link's target.
// Parts that cannot be resolved stay as they are. The link object may be null; without the shell's entry
// no GUID is looked up. A shell link is loaded only from a path the gate admits; any other stays as it is,
// unopened.
void ResolveUserAssistPath(IShellLinkW* shellLink, const KnownFolderSource& knownFolders, CLocalPathGate& gate,
                           std::wstring& path);
// The same with a gate of its own that asks the system for drive types.
void ResolveUserAssistPath(IShellLinkW* shellLink, const KnownFolderSource& knownFolders, std::wstring& path);

}  // namespace Qorvel
